// The exit statuses of the suite's programs, the same in every one of them.
#pragma once

// The work is done, or there was nothing to do (no input named, a usage or version request).
inline constexpr int ExitSuccess = 0;

// The work was begun and did not finish as asked: an input could not be read, is cut short or
// holds records that could not be used, or an output could not be written. Standard error says
// which file and why.
inline constexpr int ExitFailed = 1;

// The request was refused before any work: the command line, an option value or an input's
// header cannot be used. Standard error (or the usage text) says why; no file was touched.
inline constexpr int ExitRefused = 2;

// The run needed more memory than the machine gives (the octree, or any other allocation); it
// stops where it is, removing its unfinished output.
inline constexpr int ExitOutOfMemory = 3;
