// The data layer's one road for fatal errors: every file of the layer reports
// through data_error_hook, which the program above may point at its own
// report. A file of its own, below every user of it, so that no two files of
// the layer need each other for it.
#pragma once

// Fatal data-file errors: prints the message on standard output and ends the
// run with exit code 1.
[[noreturn]] void data_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
using DataErrorHook = void (*)(const char* format, ...);
// The route every fatal data-file error takes; data_error unless a test
// (or a tool) puts its own report there. Callers return after it.
extern DataErrorHook data_error_hook;
