// The address form and the Find window over the recipients (see procedures.h).
#include <QLineEdit>

#include "client/addressbook/procedures.h"
#include "client/addressbook/windows_private.h"
#include "client/ui/windowhooks.h"
#include "framework/core/services.h"
#include "framework/core/strings.h"
#include "framework/gui/browse.h"
#include "helptips/hooks/hooks.h"

namespace mvn::client {

using framework::Browse;
using framework::Clip;
using framework::Column;
using framework::FormMode;
using framework::Message;
using framework::UpdateForm;
using framework::Upper;
using framework::Window;
using namespace bookwin;

// ---------------------------------------------------------------------------
// The address form's rules

namespace addressform {

const char* const kAttachmentCodes[4] = {"TIFF", "MVN", "PDF", "RAW"};
const char* const kAttachmentTexts[4] = {"TIFF file", "MVN file", "PDF file", "Raw file"};
const char* const kEmailTypes[4] = {"SMTP", "TELEX", "PAGER", "OTHER"};

int DestinationChoice(const std::string& fax, const std::string& email, const std::string& stored) {
  std::string f = Clip(fax), e = Clip(email), s = Clip(stored);
  if (!e.empty() && e == s) return 2;
  if (!f.empty() && f == s) return 1;
  if (!f.empty()) return 1;
  if (!e.empty()) return 2;
  return 1;
}

int AttachmentEntry(const std::string& stored) {
  std::string v = Upper(Clip(stored));
  for (int i = 0; i < 4; ++i)
    if (v == kAttachmentCodes[i]) return i + 1;
  return 0;
}

int EmailTypeEntry(const std::string& stored) {
  std::string v = Upper(Clip(stored));
  for (int i = 0; i < 4; ++i)
    if (v == kEmailTypes[i]) return i + 1;
  return 0;
}

Accepted Accept(int choice, const std::string& fax, const std::string& email, int emailTypeEntry,
                const std::string& storedEmailType, int attachmentEntry, const std::string& storedAttachment) {
  Accepted a;
  a.preferredDestination = choice == 1 ? Clip(fax) : Clip(email);
  a.emailType = emailTypeEntry >= 1 && emailTypeEntry <= 4 ? kEmailTypes[emailTypeEntry - 1] : Clip(storedEmailType);
  if (attachmentEntry >= 1 && attachmentEntry <= 4)
    a.attachmentType = kAttachmentCodes[attachmentEntry - 1];
  else
    a.attachmentType = Clip(storedAttachment).empty() ? "RAW" : Clip(storedAttachment);
  return a;
}

bool ViewOnly(const framework::IniFile& ini) { return Upper(Clip(ini.Fetch("Default", "EditAddressBooks"))) == "NO"; }

}  // namespace addressform

// ---------------------------------------------------------------------------
// UpdateMVClient

int UpdateMVClient(Dictionary& dict, const framework::IniFile& ini, int mode) {
  framework::FileManager& clients = dict.File("MVClients");
  framework::Record& r = clients.Buffer();
  UpdateForm form("UpdateMVClient", clients, &dict.Relation("MVClients"), QRect(0, 0, 340, 235));
  form.SetCaption(FormMode::Insert, "Adding an Address Record");
  form.SetCaption(FormMode::Change, "Changing an Address Record");
  WireWindowHooks(form, "UpdateMVClient", false);

  int sheet = form.AddSheet("?Sheet1", QRect(3, 3, 334, 209));
  int general = form.AddTab(sheet, "?Tab1", "General Details");
  int business = form.AddTab(sheet, "?Tab2", "Business Address Details");
  int emailTab = form.AddTab(sheet, "?Tab3", "Email Details");

  // Each entry takes what its record field holds.
  auto entry = [&](int tab, const char* use, const char* label, const char* field, int x, int y, int width) {
    form.AddPrompt(std::string("?Prompt:") + use, label, QRect(x, y, 76, 10), tab);
    const int maxBytes = static_cast<int>(FieldBytes(r.GetLayout(), field));
    int f = form.AddEntry(std::string("?") + use, QRect(x + 78, y, width, 11), maxBytes, tab);
    form.Bind(f, &r, field);
    return f;
  };
  int company = entry(general, "MVC:Company", "C&ompany Name:", "Company", 8, 22, 160);
  int contact = entry(general, "MVC:ClientID", "Contact &Person:", "ClientID", 8, 36, 160);
  int fax = entry(general, "MVC:FaxNum", "&Fax Number:", "FaxNum", 8, 50, 120);
  int email = entry(general, "MVC:Email", "Email Address:", "Email", 8, 64, 160);
  int option = form.AddOption("?Option1", "Preferred Destination:", QRect(8, 80, 200, 24), general);
  // Radios are placed inside their option.
  form.AddRadio(option, "?Option1:Radio1", "Use Fax", "1", QRect(6, 11, 60, 10));
  form.AddRadio(option, "?Option1:Radio2", "Use Email", "2", QRect(76, 11, 60, 10));
  form.AddPrompt("?Prompt:Attach", "Preferred Email Attachment Type:", QRect(8, 110, 120, 10), general);
  int attach = form.AddDropList("?List_attach", QRect(130, 110, 80, 11),
                                {addressform::kAttachmentTexts[0], addressform::kAttachmentTexts[1],
                                 addressform::kAttachmentTexts[2], addressform::kAttachmentTexts[3]},
                                general);
  entry(general, "MVC:ChargeCode", "Default Charge Code:", "ChargeCode", 8, 126, 80);
  int mark = form.AddCheck("?MVC:Mark", "Mark:", QRect(8, 142, 60, 10), general);
  form.Bind(mark, &r, "Mark");

  entry(business, "MVC:Sal", "Title:", "Sal", 8, 22, 60);
  entry(business, "MVC:FirstName", "First Name:", "FirstName", 8, 35, 80);
  entry(business, "MVC:LastName", "Last Name:", "LastName", 8, 48, 80);
  entry(business, "MVC:Position", "Position:", "Position", 8, 61, 80);
  entry(business, "MVC:Department", "Department:", "Department", 8, 74, 80);
  form.AddPrompt("?Prompt:Postal", "Postal Address:", QRect(8, 87, 76, 10), business);
  int postal = form.AddText("?MVC:PostalAddress", QRect(86, 87, 80, 30), business);
  form.Bind(postal, &r, "PostalAddress");
  form.AddPrompt("?Prompt:Physical", "Physical Address:", QRect(8, 120, 76, 10), business);
  int physical = form.AddText("?MVC:PhysicalAddress", QRect(86, 120, 80, 30), business);
  form.Bind(physical, &r, "PhysicalAddress");
  entry(business, "MVC:PhoneNum", "Phone Number:", "PhoneNum", 8, 153, 80);
  int fax2 = entry(business, "MVC:FaxNum:2", "&Fax Number:", "FaxNum", 8, 166, 80);
  entry(business, "MVC:CellPhone", "Cell Phone:", "CellPhone", 8, 179, 80);
  entry(business, "MVC:PagerNumber", "Pager Number:", "PagerNumber", 170, 22, 70);
  entry(business, "MVC:WebAddress", "Web Address:", "WebAddress", 170, 35, 70);
  entry(business, "MVC:AssistantsName", "Assistant's Name:", "AssistantsName", 170, 48, 70);
  entry(business, "MVC:ManagersName", "Manager's Name:", "ManagersName", 170, 61, 70);
  entry(business, "MVC:HomePhone", "Home Phone:", "HomePhone", 170, 74, 70);
  entry(business, "MVC:SpouseName", "Spouse's Name:", "SpouseName", 170, 87, 70);
  entry(business, "MVC:Notes", "Notes:", "Notes", 170, 100, 70);
  int company2 = entry(business, "MVC:Company:2", "C&ompany Name:", "Company", 170, 153, 70);
  int contact2 = entry(business, "MVC:ClientID:2", "Contact &Person:", "ClientID", 170, 166, 70);

  entry(emailTab, "MVC:DisplayName", "Display Name:", "DisplayName", 8, 22, 160);
  int email2 = entry(emailTab, "MVC:Email:2", "Email Address:", "Email", 8, 36, 160);
  form.AddPrompt("?Prompt:EmailType", "Email Type:", QRect(8, 50, 76, 10), emailTab);
  int emailType = form.AddDropList("?List_emailType", QRect(86, 50, 80, 11),
                                   {addressform::kEmailTypes[0], addressform::kEmailTypes[1],
                                    addressform::kEmailTypes[2], addressform::kEmailTypes[3]},
                                   emailTab);
  int rtf = form.AddCheck("?MVC:SendAsRTF", "Send messages in Rich Text Format (RTF)", QRect(8, 66, 180, 10), emailTab);
  form.Bind(rtf, &r, "SendAsRTF");
  form.AddButton("?Help", "Help", QRect(5, 217, 45, 14));

  // The twins of one field show the same text.
  const std::pair<int, int> twins[] = {{fax, fax2}, {company, company2}, {contact, contact2}, {email, email2}};
  // Kept equal while the user types: both are bound to the same field, so
  // a twin left behind would overwrite what was typed into the other.
  for (auto [a, b] : twins) {
    auto* ea = qobject_cast<QLineEdit*>(form.ControlWidget(a));
    auto* eb = qobject_cast<QLineEdit*>(form.ControlWidget(b));
    if (!ea || !eb) continue;
    QObject::connect(ea, &QLineEdit::textEdited, eb, [eb](const QString& t) { eb->setText(t); });
    QObject::connect(eb, &QLineEdit::textEdited, ea, [ea](const QString& t) { ea->setText(t); });
  }
  std::string storedEmailType, storedAttachment, storedDestination;
  // The destination controls follow the fax number and the e-mail address
  // whenever one of them is accepted: the choice is made again from them
  // and the stored destination, so a record with only an e-mail address
  // goes to that address.
  std::string seenFax, seenEmail;
  auto destinations = [&] {
    std::string f = Clip(form.Text(fax)), e = Clip(form.Text(email));
    form.Disable(option, f.empty() || e.empty());
    form.Disable(attach, e.empty());
    if (f != seenFax || e != seenEmail)
      form.SetText(option, std::to_string(addressform::DestinationChoice(f, e, storedDestination)));
    seenFax = f;
    seenEmail = e;
  };
  const bool viewOnly = addressform::ViewOnly(ini);
  form.SetOpening([&](FormMode) {
    storedEmailType = r.Clipped("EmailType");
    storedAttachment = r.Clipped("FaxToEmailAttachmentType");
    form.SetChoice(emailType, addressform::EmailTypeEntry(storedEmailType));
    form.SetChoice(attach, addressform::AttachmentEntry(storedAttachment));
    storedDestination = r.Clipped("PreferredDestination");
    seenFax = seenEmail = std::string(1, '\n');  // nothing seen yet: choose
    destinations();
    if (viewOnly) {
      form.Hide(form.OkButton());
      form.SetText(form.CancelButton(), "&Back");
    }
    LanguageWindowOpened(&form, "UpdateMVClient", nullptr);
  });
  QObject::connect(&form, &Window::accepted, &form, [&](int field) {
    for (auto [a, b] : twins) {
      if (field == a) form.SetText(b, form.Text(a));
      if (field == b) form.SetText(a, form.Text(b));
    }
    destinations();
  });
  form.SetCheck([&] {
    if (viewOnly) return false;
    // OK straight from a field that was not accepted yet.
    destinations();
    int choice = form.Text(option) == "2" ? 2 : 1;
    auto a = addressform::Accept(choice, r.Clipped("FaxNum"), r.Clipped("Email"), form.Choice(emailType),
                                 storedEmailType, form.Choice(attach), storedAttachment);
    r.Set("PreferredDestination", a.preferredDestination);
    r.Set("EmailType", a.emailType);
    r.Set("FaxToEmailAttachmentType", a.attachmentType);
    if (Clip(r.Clipped("ClientID")).empty() && Clip(r.Clipped("Company")).empty() &&
        a.preferredDestination.empty()) {
      // Such a record could not be found or sent to.
      Message("Please enter a contact person, a company or a fax number or e-mail address.", "Address Record");
      form.Select(contact);
      return false;
    }
    return true;
  });
  FormMode m = static_cast<FormMode>(mode);
  if (viewOnly && m != FormMode::Insert) m = FormMode::View;
  return form.Ask(m);
}

// ---------------------------------------------------------------------------
// FindClient

std::optional<framework::Record> FindClient(Window*, Dictionary& dict, const framework::IniFile& ini,
                                           const FindClientStart& start) {
  framework::FileManager& clients = dict.File("MVClients");
  Window w("FindClient", "Browsing the Address Book ( " + Clip(start.bookName) + " )", QRect(0, 0, 420, 215));
  WireWindowHooks(w, "FindClient", false);
  Browse browse(w, clients, "?Browse:1", QRect(5, 5, 410, 170),
                {{"Attention", "MVC:ClientID", 80},
                 {"Company", "MVC:Company", 80},
                 {"Destination", "MVC:PreferredDestination", 81},
                 {"Phone Num", "MVC:PhoneNum", 146},
                 {"Fax To Email Attachment Type", "MVC:FaxToEmailAttachmentType", 0},
                 {"Sal", "MVC:Sal", 0},
                 {"First Name", "MVC:FirstName", 0},
                 {"Last Name", "MVC:LastName", 0}},
                {{"Attention", "MVC:KeyClientID", ""},
                 {"Company", "MVC:KeyCompany", ""},
                 {"Destination", "MVC:KeyPreferredDestination", ""}});
  int insert = w.AddButton("?Insert", "&Insert", QRect(5, 185, 45, 14));
  int change = w.AddButton("?Change", "C&hange", QRect(55, 185, 45, 14));
  int remove = w.AddButton("?Delete", "&Delete", QRect(105, 185, 45, 14));
  int select = w.AddButton("?Select", "&Select", QRect(155, 185, 45, 14));
  w.AddButton("?Help", "Help", QRect(315, 185, 45, 14));
  int cancel = w.AddButton("?Cancel", "&Cancel", QRect(365, 185, 45, 14));
  ShowIconAndLogo(w, ini, QRect(210, 180, 60, 24));
  const bool viewOnly = addressform::ViewOnly(ini);
  browse.SetButtons(viewOnly ? 0 : insert, change, viewOnly ? 0 : remove, select);
  if (viewOnly) {
    w.Hide(insert);
    w.Hide(remove);
  }
  browse.SetForm([&](FormMode m) { return UpdateMVClient(dict, ini, static_cast<int>(m)); });
  // The list's popup menu: the help tip of the list.
  if (QWidget* view = w.ControlWidget(browse.ListField())) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, &w, [&w, &browse](const QPoint&) {
      if (framework::Popup("&What's This?") == 1)
        helptips::HintwellTipRequest(framework::ControlTypeName(w.Type(browse.ListField())),
                                     w.UseName(browse.ListField()).c_str(), "FindClient", ClientTipFile().c_str());
    });
  }
  bool selected = false;
  QObject::connect(&w, &Window::accepted, &w, [&](int field) {
    if (field == select) {
      selected = browse.TakeSelected();
      w.Close();
    } else if (field == cancel) {
      w.Close();
    }
  });
  QObject::connect(&w, &Window::windowEvent, &w, [&](int event, int) {
    if (event != framework::EventOpenWindow) return;
    // Tabs 1 to 3 are the browse's orders 0 to 2.
    browse.SetOrder((start.tab >= 1 && start.tab <= 3 ? start.tab : 1) - 1);
    browse.OpenPositioned({{"ClientID", Clip(start.clientId)},
                           {"Company", Clip(start.company)},
                           {"PreferredDestination", Clip(start.destination)}});
    LanguageWindowOpened(&w, "FindClient", nullptr);
  });
  w.Run();
  if (!selected) return std::nullopt;
  return clients.Buffer();
}

}  // namespace mvn::client
