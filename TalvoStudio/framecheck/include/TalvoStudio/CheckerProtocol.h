#pragma once

// What TalvoStudio and its file checker, talvo-frame-check, say to each other: the command line,
// the lines on the checker's standard error and its exit codes. Both include this header, so
// neither can change alone.
//
// Frames:
//   talvo-frame-check --copy-of <descriptor> --rewrite <copy> -- <copy>
//     copies the open file <descriptor> (inherited from the program) to <copy>, reads it as the
//     program opens a frame, and saves the frame it read anew at <copy> with the library's own
//     writer. The program reads only that file.
// Recordings and calibrations:
//   talvo-frame-check [--recording <descriptor> <copy> <rewrite>]
//                     [--calibration <descriptor> <copy> <rewrite>] --method <calibration method>
//     (at least one of the two files) copies each open file to its <copy>, reads the copies as the
//     camera reads them (every image set of the recording, the calibration the settings name by
//     the method, the metadata), and writes each anew at its <rewrite> with the library's own
//     writers, the copies removed. With a recording and no --calibration the camera takes the
//     recording's own calibration; a calibration alone is that of a real camera. The program's
//     camera reads only the rewrites, each there only when the check passed. The camera tells a
//     TDF calibration from a YAML one by its name's ending (".tdf", any case): a calibration's
//     <copy> ends as the user's file does; every <rewrite> is TDF and ends in ".tdf".
//
// Standard error carries only these lines: "#reading <path>" before each file is read, so that a
// crash or a hang is told of the file at fault (the last one named); "#progress <done> <total>"
// while the recording is read and written anew, counted in images; and at the end the refusal,
// if any, which names the file. Paths are those on the command line; the program puts the
// user's paths in their place.

#include <string_view>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALVO_CHECKER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TALVO_CHECKER_SANITIZED 1
#endif
#endif

namespace Talvo::CheckerProtocol {

// The checker's file name, beside the program.
inline constexpr std::string_view program = "talvo-frame-check";

inline constexpr std::string_view copyOfOption = "--copy-of";
inline constexpr std::string_view rewriteOption = "--rewrite";
inline constexpr std::string_view recordingOption = "--recording";
inline constexpr std::string_view calibrationOption = "--calibration";
inline constexpr std::string_view methodOption = "--method";

inline constexpr std::string_view readingMarker = "#reading ";
inline constexpr std::string_view progressMarker = "#progress ";

// Exit codes.
inline constexpr int readableExitCode = 0;
// Refused, with the reason on standard error.
inline constexpr int refusedExitCode = 2;
inline constexpr int usageExitCode = 64;
// EX_OSERR: the checker cannot bound or watch its memory; no verdict on the file.
inline constexpr int noWatchExitCode = 71;
// The loader could not start the checker (a library it needs is missing).
inline constexpr int notLoadedExitCode = 127;

// Whether this build runs under a sanitizer: the checker then keeps the sanitizer's own allocator
// and memory layout, and the program gives it no allocator of glibc's.
#ifdef TALVO_CHECKER_SANITIZED
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

} // namespace Talvo::CheckerProtocol
