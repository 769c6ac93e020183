// Which system the applet is built for, as constants, so that both branches of a choice are
// always compiled; the code that differs lives in the *_posix.cpp and *_windows.cpp files.
#pragma once

namespace tolvane {

// For the few places outside the platform files that must differ (and for tests whose
// expectations do).
#ifdef _WIN32
inline constexpr bool isWindows = true;
#else
inline constexpr bool isWindows = false;
#endif

// Whether the HTTPS client must be told to verify servers against the system's own certificate
// store: Windows keeps its roots there rather than in a bundle file that a library finds by
// itself.
inline constexpr bool usesNativeCertificateStore = isWindows;

// How a path is read: which characters separate its parts, and which names the system gives a
// meaning of its own.
enum class PathRules { posix, windows };
inline constexpr PathRules nativePathRules = isWindows ? PathRules::windows : PathRules::posix;

}  // namespace tolvane
