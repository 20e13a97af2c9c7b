#pragma once

#include <QByteArray>

#include <chrono>

namespace TestSupport {

// Where each thread of this process waits, as gdb shows it; a note saying why when gdb cannot
// show it. Safe from any thread, also while the main thread is stuck.
QByteArray threadBacktraces();

// Ends a test that runs longer than `deadline` with a report instead of leaving it to the test
// runner's time limit, which kills it without a word: the test's name and where every thread of
// the process waits, then an abort. Installed once, by the shared main, for every test.
void watchForHangs(std::chrono::seconds deadline);

} // namespace TestSupport
