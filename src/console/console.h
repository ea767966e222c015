// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The one terminal of the operator. Output may come from any thread; input is read by one thread
// at a time. In editor mode a console thread owns GNU readline; messages are written above the
// prompt and the partly typed line is drawn again below them.

inline constexpr const char* kInputInterrupted = "Input interrupted.";
inline constexpr const char* kPromptAborted = "Prompt aborted.";

struct read_result {
    std::string line;
    std::string err; // empty when a line was read

    bool ok() const { return err.empty(); }
};

// Opens the console: true when the line editor is in use, false for plain standard input.
bool console_open();

// Writes one message; a single trailing CR LF is dropped and an empty message writes nothing.
// While the console is open the text is queued for the console thread and the writer goes on (it
// waits, at most 10 s, only while several MiB are pending); messages reach the terminal in the
// order they were written, from all threads, and before any later read is served. Once the console
// is closed, writes are direct. Text from outside never drives the terminal: control
// characters other than TAB, CR and LF are shown as escapes (console_escape). Only the first
// `own_prefix` bytes, the program's own markers such as a BEL, are written as they are.
void console_write(std::string_view data, size_t own_prefix = 0);
// console_write of `own` followed by `text`, with `own` as the prefix, without joining them first.
void console_write_marked(std::string_view own, std::string_view text);

// A report of the source `name` (a server): `head` (own bytes: a timestamp line, a BEL), then
// "[name]: " unless the report that reached the queue last was of the same name, then `text`. The
// name is decided as the report takes its place in the queue (for a held report: at its release),
// so a report never follows another source's without its name.
void console_write_report(std::string_view head, std::string_view name, std::string_view text);
// A line of `owner` (a transfer's progress) that replaces the line it showed last, when nothing
// else reached the terminal since; otherwise a new line.
void console_write_in_place(const void* owner, std::string_view line);
// The next report of any name carries its name (the active server changed).
void console_report_forget();
// As if the last report had been of `name` (tests: reports of that name come without it).
void console_report_shown(std::string_view name);

// A writer that will have more to say in a moment (a server's reader with received lines in hand)
// may hold its messages: from console_hold(holder) on, this thread's messages wait under `holder`
// (up to 64 KiB) and reach the queue together at console_release(holder), from any thread, so a
// burst costs the terminal one batch instead of one per message. console_hold(nullptr) ends the
// holding; what is held still waits for the release. Closing the console writes what is held.
void console_hold(const void* holder);
void console_release(const void* holder);

// Shows ESC, BEL and the other C0 controls except TAB, CR and LF, DEL, the C1 controls U+0080 to
// U+009F and stray bytes 0x80 to 0x9F as visible escapes ("\x1b", "\u009b").
std::string console_escape(std::string_view text);

// Reads one line with the prompt "> ", trimmed of CR, LF and spaces at both ends.
read_result console_read_line();

// console_read_line for the command prompt: only this read offers Tab completion, so a
// question's answer is never completed as if it were a command.
read_result console_read_command();

// Reads one line without echoing it (passwords). The caller writes the question first.
read_result console_read_hidden();

// Writes 500 empty lines.
void console_clear();

// Writes what is queued (waiting while the terminal takes it, at most 10 s, and 2 s for one that
// takes nothing), restores the terminal, makes a pending read fail at once and closes standard
// input. Safe from any thread, and more than once; the console can be opened again afterwards.
void console_close();

// What Tab completion offers for the text before the cursor: the bytes from `start` to the cursor
// are replaced by one of `words`.
struct console_completion {
    size_t start = 0;
    std::vector<std::string> words;
};

// Called on the console thread, inside the line editor, with the text before the cursor. It must
// not write to the console and should hold any lock only briefly.
using console_completer = std::function<console_completion(std::string_view line)>;

// Installs the completer (an empty one switches completion off). Tab completes only where the
// user's ~/.inputrc binds it, under the name "corvanis"; otherwise it inserts a tab.
void console_set_completer(console_completer completer);

// Whether the line editor is still open.
bool console_editor_open();

// Plain-mode backspace handling: BS removes the character before it.
std::string stringFormatWithBS(std::string_view str);

// Bytes of messages queued and not yet taken by the console thread.
size_t console_pending();

// Test seam: when set, reads and writes go to this object instead of the terminal.
class console_io {
public:
    virtual ~console_io() = default;
    virtual void write(std::string_view text) = 0; // the message as console_write shows it
    virtual read_result read_line() = 0;
    virtual read_result read_hidden() { return read_line(); }
};

// Installs `io` (nullptr restores the terminal) and returns the one installed before.
console_io* console_set_io(console_io* io);
