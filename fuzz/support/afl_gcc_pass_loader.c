// Stands in for AFL++'s GCC plugin. Debian's afl++ 4.04c-4 built its plugin against
// gcc 12.2.0-14, and the plugin refuses any other gcc whose configure line differs, even
// the bookworm point release 12.2.0-14+deb12u1 whose only change is that line. This
// loader loads the real plugin and hands it gcc's version record with the configure line
// the plugin was built for (read from the plugin file). Version, date stamp, phase and
// revision still have to match, and the real plugin still checks them.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef TW_AFL_GCC_PASS
#define TW_AFL_GCC_PASS "/usr/lib/afl/afl-gcc-pass.so"
#endif

// The plugin ABI of gcc's plugin.h, which plugins may declare themselves.
struct plugin_argument;
struct plugin_name_args;
struct plugin_gcc_version {
  const char* basever;
  const char* datestamp;
  const char* devphase;
  const char* revision;
  const char* configuration_arguments;
};
typedef int (*plugin_init_func)(struct plugin_name_args*, struct plugin_gcc_version*);

__attribute__((visibility("default"))) int plugin_is_GPL_compatible;

static char* built_for_configure_line(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* bytes = size > 0 ? malloc((size_t)size + 1) : NULL;
  if (!bytes || fread(bytes, 1, (size_t)size, f) != (size_t)size) {
    fclose(f);
    free(bytes);
    return NULL;
  }
  fclose(f);
  bytes[size] = '\0';
  static const char prefix[] = "../src/configure ";
  for (long i = 0; i + (long)sizeof prefix < size; ++i) {
    if ((i == 0 || bytes[i - 1] == '\0') && memcmp(bytes + i, prefix, sizeof prefix - 1) == 0) {
      char* line = strdup(bytes + i);
      free(bytes);
      return line;
    }
  }
  free(bytes);
  return NULL;
}

__attribute__((visibility("default"))) int plugin_init(struct plugin_name_args* info,
                                                       struct plugin_gcc_version* version) {
  void* real = dlopen(TW_AFL_GCC_PASS, RTLD_NOW | RTLD_GLOBAL);
  if (!real) {
    fprintf(stderr, "afl-gcc-pass loader: %s\n", dlerror());
    return 1;
  }
  plugin_init_func init = (plugin_init_func)dlsym(real, "plugin_init");
  if (!init) {
    fprintf(stderr, "afl-gcc-pass loader: no plugin_init in %s\n", TW_AFL_GCC_PASS);
    return 1;
  }
  static struct plugin_gcc_version as_built;
  as_built = *version;
  char* line = built_for_configure_line(TW_AFL_GCC_PASS);
  if (line) as_built.configuration_arguments = line;
  return init(info, &as_built);
}
