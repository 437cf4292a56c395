// The one line on standard error that tells the user a run did not do its job.
#pragma once

// Prints "cloudorder: " and the printf-formatted message with a newline on standard error, after
// flushing standard output so the line lands after the progress printed before it.
[[gnu::format(printf, 1, 2)]] void reportFailure(const char* format, ...);
