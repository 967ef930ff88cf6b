#include "platform_testing/proc_stats.h"

#include <fstream>
#include <sstream>
#include <string>

namespace platform_testing {

long status_kib(std::string_view field, pid_t pid) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      long kib = -1;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

long long tcp_counter(std::string_view name) {
  // thread-self: a thread that entered a namespace reads that namespace's counters.
  std::ifstream snmp("/proc/thread-self/net/snmp");
  std::string header, values;
  while (std::getline(snmp, header) && std::getline(snmp, values)) {
    if (!header.starts_with("Tcp:")) continue;
    std::istringstream names(header), numbers(values);
    std::string word, number;
    while (names >> word && numbers >> number) {
      if (word == name) return std::stoll(number);
    }
  }
  return -1;
}

}  // namespace platform_testing
