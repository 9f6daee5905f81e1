// The job file: the markers the send client writes around a job's
// sections and the local delivery module around its frame. The job is
// kJobStart, the sender's time, the optional identity token section, the
// body of sections and kJobEnd; a section is "!NAME,c,e" (or
// "!NAME,c,e,NAME:display"), its body, and "!NAME-END".
#pragma once

namespace mvn::format {

inline constexpr char kJobStart[] = "!MVN::MVN";
inline constexpr char kJobEnd[] = "!MVN-END";
// A section's first line is kSectionMarker, its name and its items; its
// last kSectionMarker, its name and kSectionEnd.
inline constexpr char kSectionMarker[] = "!";
inline constexpr char kSectionEnd[] = "-END";
// The section names.
inline constexpr char kIdentityTokenSection[] = "IDENTITYTOKEN";
inline constexpr char kMorvaneSection[] = "MORVANE";
inline constexpr char kGatewaySection[] = "GATEWAY";
inline constexpr char kRegisterSection[] = "REGISTER";
inline constexpr char kGroupDataSection[] = "GROUPDATA";

}  // namespace mvn::format
