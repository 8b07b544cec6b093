// What the host layer has to tell the user (a device that failed, a file that filled up): handed
// to the program, which shows it in its own way. The library itself never prints.
// Owns: the installed handler. Called by the host layer (messages) and the programs (handler).
#pragma once

namespace audio {

using MessageHandler = void (*)(void* context, const char* message);

// Installs the handler (null: messages are dropped, the default).
void set_message_handler(MessageHandler handler, void* context);
// Hands one message, printf-style and without a line end, to the handler.
void host_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The programs' usual handler: "PROGRAM: message" on standard error. The name must outlive its use.
void print_messages_to_stderr(const char* program);

}  // namespace audio
