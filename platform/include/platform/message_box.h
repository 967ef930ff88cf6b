#pragma once
// A modal error report for a person: a message box on Windows, standard error here.

#include <string_view>

// <windows.h> makes MessageBox a macro (MessageBoxA/W); the class keeps its own name in
// files that include both.
#ifdef _WIN32
#pragma push_macro("MessageBox")
#undef MessageBox
#endif

namespace platform {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Shows an error with an OK button and returns when it is closed.
  virtual void show_error(std::string_view caption, std::string_view text) = 0;
};

// The system's message box. Stateless; lives for the whole process.
MessageBox& system_message_box();

}  // namespace platform

#ifdef _WIN32
#pragma pop_macro("MessageBox")
#endif
