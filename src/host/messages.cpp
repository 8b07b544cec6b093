/*
 * Formats host messages into a fixed buffer and passes them to the one handler shared by the whole
 * process.
 */
#include "host/messages.h"

#include <cstdarg>
#include <cstdio>

namespace audio {

namespace {

struct Messages {
  MessageHandler handler = nullptr;
  void* context = nullptr;
};
Messages messages;

void print_with_prefix(void* context, const char* message) {
  std::fprintf(stderr, "%s: %s\n", static_cast<const char*>(context), message);
}

}  // namespace

void set_message_handler(MessageHandler handler, void* context) { messages = Messages{handler, context}; }

void host_message(const char* format, ...) {
  if (!messages.handler) return;
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 characters plus the terminator. The buffer ends with this call, so a
  // handler must copy what it keeps.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  messages.handler(messages.context, text);
}

void print_messages_to_stderr(const char* program) {
  set_message_handler(print_with_prefix, const_cast<char*>(program));
}

}  // namespace audio
