// Groups and their members (see groups.h).
#include "client/addressbook/groups.h"

#include "framework/core/strings.h"

namespace mvn::client {

using framework::Clip;
using framework::CutUtf8;

namespace {
// The member list's field of a sort choice.
const char* SortField(int sortChoice) {
  return sortChoice == SortCompany ? "Company" : sortChoice == SortDestination ? "Destination" : "ToName";
}
}  // namespace

void LoadGroupMembers(Dictionary& dict, std::string_view group, int sortChoice) {
  framework::Queue& q = dict.Queues().g_relatedClientsQ;
  q.Free();
  std::string name = Clip(group);
  if (!name.empty()) {
    auto members = dict.File("MVGroupClient").Clone();
    auto clients = dict.File("MVClients").Clone();
    members->TryOpen();
    clients->TryOpen();
    // The whole read in one transaction of the book (both tables live in
    // its one database): one lock of the file instead of one per record
    // read. A book that cannot be locked for it is read without.
    bool inTransaction = members->BeginTransaction() == framework::NoError;
    // The memberships come from one running statement over the group's
    // key; each record is fetched by its primary key. Field indexes are
    // looked up once, not per member.
    const framework::Layout& ml = *members->GetLayout();
    const framework::Layout& cl = *clients->GetLayout();
    const framework::Layout& ql = q.GetLayout();
    const int mGroup = ml.FindField("GroupID"), mClient = ml.FindField("FK_MVClientID");
    const int cKey = cl.FindField("PK_MVClientID"), cName = cl.FindField("ClientID"), cCompany = cl.FindField("Company"),
              cDestination = cl.FindField("PreferredDestination");
    const int qName = ql.FindField("ToName"), qCompany = ql.FindField("Company"),
              qDestination = ql.FindField("Destination"), qClient = ql.FindField("FK_MVClientID"),
              qGroup = ql.FindField("GroupID");
    q.Buffer().Clear();
    const framework::Record blank = q.Buffer();
    members->Buffer().Clear();
    members->Buffer().Set("GroupID", name);
    members->ReadMatching("MVGC:KeyGroupID", 1, [&] {
      clients->Buffer().Clear();
      clients->Buffer().SetNumber(cKey, members->Buffer().GetNumber(mClient));
      if (clients->TryFetch("MVC:KeyPK_MVClientID")) return true;
      const framework::Record& c = clients->Buffer();
      framework::Record e = blank;
      // Each is cut to its field of the queue.
      e.SetText(qName, Clip(c.Raw(cName)));
      e.SetText(qCompany, Clip(c.Raw(cCompany)));
      e.SetText(qDestination, Clip(c.Raw(cDestination)));
      e.SetNumber(qClient, c.GetNumber(cKey));
      e.SetText(qGroup, Clip(members->Buffer().Raw(mGroup)));
      q.Append(std::move(e));
      return true;
    });
    // The buffer holds the last member read, as when each was added.
    if (q.Records() > 0) q.Buffer() = q.Entry(q.Records());
    if (inTransaction) members->Commit();
  }
  q.Sort({SortField(sortChoice)}, true);
  framework::ClearError();
}

void LoadClientGroups(Dictionary& dict, long recordId) {
  framework::Queue& q = dict.Queues().g_relatedGroupsQ;
  q.Free();
  auto members = dict.File("MVGroupClient").Clone();
  members->TryOpen();
  members->Buffer().Clear();
  members->Buffer().SetLong("FK_MVClientID", recordId);
  if (members->SetFrom("MVGC:KeyFK_MVClientID") == 0) {
    while (members->Next() == 0 && members->Buffer().GetLong("FK_MVClientID") == recordId) {
      q.Buffer().Clear();
      q.Buffer().Set("GroupID", members->Buffer().Clipped("GroupID"));
      if (q.GetByKey({"GroupID"}) == 0) continue;
      q.Buffer().Clear();
      q.Buffer().Set("GroupID", members->Buffer().Clipped("GroupID"));
      q.Add();
    }
  }
  q.Sort({"GroupID"}, true);
  framework::ClearError();
}

std::string AddToGroup(Dictionary& dict, std::string_view group, long recordId, bool* added) {
  if (added) *added = false;
  std::string name = CutUtf8(Clip(group), kMaxGroupName);
  if (name.empty() || recordId <= 0) return "Please select a group and a recipient first.";
  auto members = dict.File("MVGroupClient").Clone();
  members->TryOpen();
  members->Buffer().Clear();
  members->Buffer().Set("GroupID", name);
  members->Buffer().SetLong("FK_MVClientID", recordId);
  if (members->TryFetch("MVGC:KeyUnique") == 0) return std::string();
  members->Buffer().Clear();
  members->Buffer().Set("GroupID", name);
  members->Buffer().SetLong("FK_MVClientID", recordId);
  if (members->TryInsert()) return "ERROR add:" + framework::ErrorText();
  if (added) *added = true;
  return std::string();
}

std::string RemoveFromGroup(Dictionary& dict, std::string_view group, long recordId, bool* removed) {
  if (removed) *removed = false;
  std::string name = Clip(group);
  if (name.empty() || recordId <= 0) return "Please select a group and a recipient first.";
  auto members = dict.File("MVGroupClient").Clone();
  members->TryOpen();
  members->Buffer().Clear();
  members->Buffer().Set("GroupID", name);
  members->Buffer().SetLong("FK_MVClientID", recordId);
  if (members->TryFetch("MVGC:KeyUnique")) return std::string();
  if (members->TryDelete()) return "ERROR remove:" + framework::ErrorText();
  if (removed) *removed = true;
  return std::string();
}

}  // namespace mvn::client
