/*
 * Replaces one file by way of two side files in the destination's folder. The source is copied to
 * the incoming name, loses write permission for group and others, and passes the optional check;
 * two renames then swap it in, with the installed file going to the outgoing name. Until the first
 * rename the installed file is untouched.
 */
#include "helper/install/copy.h"

#include <fmt/format.h>

namespace tarnwell::helper::service::win {
namespace {

namespace fs = std::filesystem;

tw::Error file_error(const std::error_code& ec, std::string context) {
  return tw::Error::from_os(ec.value()).context(std::move(context));
}

// The extension is replaced, not appended: "lib.dll" gives "lib.new". Files that differ only in
// extension share side names, so they must be copied one after another.
fs::path side_name(const fs::path& dest, const char* extension) {
  fs::path side = dest;
  side.replace_extension(extension);
  return side;
}

}  // namespace

tw::Status copy_if_changed(const fs::path& source, const fs::path& dest, const CopyCheck& check) {
  std::error_code source_ec, dest_ec;
  // canonical fails for a missing path, so a first install sets dest_ec and goes on to the copy.
  const fs::path source_real = fs::canonical(source, source_ec);
  const fs::path dest_real = fs::canonical(dest, dest_ec);
  if (!source_ec && !dest_ec && source_real == dest_real) return {};  // running from the install folder

  const fs::path incoming = side_name(dest, "new");
  const fs::path outgoing = side_name(dest, "old");
  std::error_code ec;
  fs::remove(incoming, ec);
  if (!fs::copy_file(source, incoming, fs::copy_options::overwrite_existing, ec) || ec) {
    if (!ec) ec = std::make_error_code(std::errc::io_error);
    return tw::fail(file_error(ec, fmt::format("copy {} → {}", source.string(), incoming.string())));
  }
  // The copy runs under the administrator: nobody else may change it, whatever the
  // source's mode allowed.
  fs::permissions(incoming, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
  if (ec) return tw::fail(file_error(ec, fmt::format("copy {} → {}", source.string(), incoming.string())));
  if (check) {
    if (auto checked = check(incoming); !checked) {
      fs::remove(incoming, ec);
      return checked;
    }
  }
  // symlink_status looks at the entry itself, so a link with a missing target is moved aside too.
  if (fs::exists(fs::symlink_status(dest, ec))) {
    fs::remove(outgoing, ec);
    fs::rename(dest, outgoing, ec);
    if (ec) return tw::fail(file_error(ec, fmt::format("move {} aside", dest.string())));
  }
  fs::rename(incoming, dest, ec);
  if (ec) return tw::fail(file_error(ec, fmt::format("install {}", dest.string())));
  fs::remove(outgoing, ec);  // stays behind while still in use
  return {};
}

}  // namespace tarnwell::helper::service::win
