// How the send client's messages name a fax: its recipients and reference
// as read from the request's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sendclient/sendclient.h"

namespace {

std::string NameOf(const std::vector<std::string>& lines) {
  mvn::sendclient::FaxName name;
  for (const std::string& line : lines) name.Take(line.c_str());
  return name.Text();
}

}  // namespace

TEST(FaxName, RecipientsAndReferenceAsAPersonKnowsTheFax) {
  const std::string header = "!MVN - DASHPOST V5.0 (Tolvar)";
  auto target = [](const std::string& to, const std::string& destination) {
    return std::vector<std::string>{"!TARGET", "Destination:" + destination, "To:" + to, "Title:", ""};
  };
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    // The client's request: fixed-width fields with their blanks.
    std::vector<std::string> lines = {
        header, "", "!PASSTHROUGH", "From:Ann Smith", "Reference:Q3 invoice" + std::string(40, ' '), "Retry:", ""};
    for (auto& l : target("Bob Jones" + std::string(91, ' '), "+44 20 7946 0000")) lines.push_back(l);
    lines.push_back("!PASSTHROUGH-END");
    cases.push_back({"one target", lines, "to Bob Jones (reference Q3 invoice)"});
  }
  {
    std::vector<std::string> lines = {header, "!PASSTHROUGH"};
    for (const char* to : {"A", "", "C", "D", "E"})
      for (auto& l : target(to, std::string("+1 555 ") + (*to ? to : "0"))) lines.push_back(l);
    lines.push_back("!PASSTHROUGH-END");
    // A target without a name is known by its destination; the rest are
    // counted.
    cases.push_back({"five targets", lines, "to A, +1 555 0, C and 2 more"});
  }
  {
    std::vector<std::string> lines = {header, "!PASSTHROUGH"};
    for (const char* to : {"A", "B"})
      for (auto& l : target(to, "1")) lines.push_back(l);
    lines.push_back("!PASSTHROUGH-END");
    // Lines after the recipients name nobody.
    lines.push_back("To:Mallory");
    cases.push_back({"two targets, then text", lines, "to A and B"});
  }
  cases.push_back({"by hand, without targets", {"!mvn", "To:Bob", "!ExtAttachment,I,i.ps", "!MVN-END"}, "to Bob"});
  cases.push_back({"a reference only", {header, "!PASSTHROUGH", "Reference:R7", "!PASSTHROUGH-END"}, "(reference R7)"});
  cases.push_back({"ends inside its target", {header, "!TARGET", "To:Bob Jones", "", "!MVN-END"}, "to Bob Jones"});
  cases.push_back({"not a request", {"%!PS-Adobe-3.0", "To:Bob", "Reference:R"}, ""});
  cases.push_back({"names nobody", {header, "!PASSTHROUGH", "Reference:   ", "!PASSTHROUGH-END"}, ""});
  // What cannot be shown on one line, and a name longer than a message
  // needs: cut at 60 bytes, not inside a character.
  cases.push_back({"control characters and a long name",
                   {header, "To:Bob\tJones\x1b", "To:" + std::string(59, 'x') + "\xC3\xA9" + "yyyy"},
                   "to Bob Jones and " + std::string(59, 'x')});
  for (const Case& c : cases) EXPECT_EQ(NameOf(c.lines), c.expected) << c.name;
}
