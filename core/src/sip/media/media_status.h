#pragma once
// The media layer's status codes. They share one numbering with the SIP
// stack above, which reports them unchanged: the engine's "pjsua returned
// error {}" texts show these numbers, so they never change.

namespace media {

using Status = int;

inline constexpr Status kSuccess = 0;
inline constexpr Status kEUnknown = 70001;
inline constexpr Status kEInvalidArg = 70004;
inline constexpr Status kENotFound = 70006;
inline constexpr Status kENoMem = 70007;
inline constexpr Status kETooMany = 70010;
inline constexpr Status kEBusy = 70011;
inline constexpr Status kENotSup = 70012;
inline constexpr Status kEInvalidOp = 70013;
inline constexpr int kOsErrorBase = 120000;

// A failure reported by the operating system or libre as an errno value.
inline constexpr Status from_errno(int err) { return err == 0 ? kSuccess : kOsErrorBase + err; }

}  // namespace media
