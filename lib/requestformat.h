// The request file: the markers the client writes and the send client
// reads. A marker is a line that begins with "!"; the reader compares them
// without case, and only at the start of a line of the input.
#pragma once

#include <cstddef>

namespace mvn::format {

// The length of a marker, for the readers' prefix comparisons.
template <std::size_t N>
constexpr std::size_t Length(const char (&)[N]) {
  return N - 1;
}

// The request file. Its first line begins with kRequestStart (the client
// writes kClientRequestStart); a passthrough block holds the job's lines
// and its target blocks; attachment lines stand where the attachment's
// section goes into the job; the cover page's body block begins with
// kRtfBody; kRequestEnd closes the request.
inline constexpr char kRequestStart[] = "!MVN";
inline constexpr char kClientRequestStart[] = "!MVN - DASHPOST V5.0 (Tolvar)";
inline constexpr char kPassthrough[] = "!PASSTHROUGH";
inline constexpr char kPassthroughEnd[] = "!PASSTHROUGH-END";
inline constexpr char kTarget[] = "!TARGET";
// "!ExtAttachment,<display name>,<path>" as the client writes it; the send
// client takes any line beginning with kAttachmentMarker or kExternalMarker.
inline constexpr char kExtAttachment[] = "!ExtAttachment";
inline constexpr char kAttachmentMarker[] = "!EXTATT";
inline constexpr char kExternalMarker[] = "!EXTERNAL";
inline constexpr char kRtfBody[] = "!RTFBODY";
inline constexpr char kRequestEnd[] = "!MVN-END";

}  // namespace mvn::format
