#pragma once
// V7idized, the family's numbered message library: the filing, desk and viewer programs show
// every numbered message through it. A message is a text of the library's catalogue, with the
// caller's context text (a path, a folder, a number, the name of a failing step) put in, shown
// as a modal box with the buttons of the kind; the answer is the button pressed.
//
// Boxes go through the message presenter of platform/ui (a Qt box with a display, the log and
// the box's escape answer without one). A host or a test may take the messages itself with
// zuvSetMessageSink; the library is one shared object, so the sink holds for every caller in
// the process.

#include <functional>
#include <string>

#define V7IDIZED_API __attribute__((visibility("default")))

// Kinds are message-box style values. Those the callers pass: 0 OK; 1 OK/Cancel; 3
// Yes/No/Cancel; 4 Yes/No; 5 Retry/Cancel; 33 OK/Cancel with the question icon; 36 Yes/No with
// the question icon. Answers: 1 OK, 2 Cancel, 4 Retry, 6 Yes, 7 No.

extern "C" {
// reserved is always 0. context may be null.
V7IDIZED_API int zuvDspMessage(int number, int kind, const char* context, int reserved);
// The same box with OK only; nobody uses its result.
V7IDIZED_API void imfb_msg(int number, const char* context);
}

struct ZuvMessage {
    int number = 0;
    int kind = 0;
    std::string context;   // as given (empty for none)
    std::string text;      // the composed text as the box shows it
    std::string caption;
};

// Takes every message instead of the presenter and answers it; an empty function restores the
// presenter. Returns the previous sink.
using ZuvMessageSink = std::function<int(const ZuvMessage&)>;
V7IDIZED_API ZuvMessageSink zuvSetMessageSink(ZuvMessageSink sink);

// The text message number shows with the context (the caller's text is put in as it stands).
V7IDIZED_API std::string zuvMessageText(int number, const char* context);
V7IDIZED_API bool zuvHasMessage(int number);
