#pragma once

#include <cstddef>

namespace corvanta {

// How much of a server's or a caller's bytes the updater takes in, checked against what the
// server announces before a byte of the body is read and again while reading.
//
// A release document is a few hundred bytes; 1 MiB leaves room for long release notes.
inline constexpr std::size_t kMaxUpdateManifestBytes = 1024u * 1024;
// The Windows installer is about 9 MiB and the Debian package smaller; 256 MiB is more than
// twenty times that, room for a bundled runtime, while still bounding what the host keeps in
// memory for hours and what the root helper reads before it has checked a signature.
inline constexpr std::size_t kMaxUpdatePackageBytes = 256u * 1024 * 1024;

} // namespace corvanta
