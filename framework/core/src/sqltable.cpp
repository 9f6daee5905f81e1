// The table, key and cursor logic shared by the SQL-backed drivers.
#include "framework/core/src/sqltable.h"

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "framework/core/strings.h"

namespace mvn::framework {

std::string QuoteName(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + "\"";
}

bool IsNumberType(FieldType t) { return t == FieldType::Long || t == FieldType::Byte; }

void SqlBackend::MapDeclaration() {
  const Layout& l = *m_owner.GetLayout();
  const std::vector<KeyDef>& keys = m_owner.Keys();
  m_rowField = -1;
  for (const KeyDef& k : keys)
    if (k.autoIncrement && k.fields.size() == 1) {
      int f = l.FindField(k.fields[0]);
      if (f >= 0 && l.Field(f).type == FieldType::Long) m_rowField = f;
    }
  m_inKey.assign(static_cast<size_t>(l.FieldCount()), 0);
  m_keyFields.assign(keys.size(), {});
  m_uniqueKey.assign(keys.size(), 0);
  for (size_t k = 0; k < keys.size(); ++k) {
    m_uniqueKey[k] = keys[k].unique;
    std::vector<int>& fields = m_keyFields[k];
    for (const std::string& name : keys[k].fields) {
      int f = l.FindField(name);
      if (f < 0) continue;
      fields.push_back(f);
      m_inKey[static_cast<size_t>(f)] = 1;
    }
    if (fields.size() == 1 && fields[0] == m_rowField) fields.clear();
  }
  m_columns.clear();
  for (int i = 0; i < l.FieldCount(); ++i) m_columns.push_back(QuoteName(l.Field(i).name));
  m_quotedTable = QuoteName(m_table);
  m_selectList = RowColumn();
  for (const std::string& c : m_columns) m_selectList += ", " + c;
}

const std::vector<int>& SqlBackend::KeyFields(int key) const {
  static const std::vector<int> kNone;
  if (key < 0 || static_cast<size_t>(key) >= m_keyFields.size()) return kNone;
  return m_keyFields[static_cast<size_t>(key)];
}

std::string SqlBackend::CreateTableSql(bool blobs) const {
  const Layout& l = *m_owner.GetLayout();
  std::string ddl = "CREATE TABLE " + m_quotedTable + " (";
  if (m_rowField < 0) ddl += "_row INTEGER PRIMARY KEY AUTOINCREMENT";
  for (int i = 0; i < l.FieldCount(); ++i) {
    const FieldDef& f = l.Field(i);
    if (i || m_rowField < 0) ddl += ", ";
    ddl += QuoteName(f.name);
    if (i == m_rowField)
      ddl += " INTEGER PRIMARY KEY AUTOINCREMENT";
    else if (IsNumberType(f.type))
      ddl += " INTEGER NOT NULL DEFAULT 0";
    else if (blobs && f.type == FieldType::Blob)
      ddl += " BLOB NOT NULL DEFAULT x''";
    else
      ddl += " TEXT COLLATE NOCASE NOT NULL DEFAULT ''";
  }
  return ddl + ")";
}

int SqlBackend::Open(unsigned mode) {
  if (IsOpen()) return Fail(AlreadyOpenError);
  m_mode = mode;
  int e = Connect(m_owner.GetCreate());
  if (!e) e = Verify(m_owner.GetCreate());
  if (e) {
    std::string text = ErrorText();
    Close();
    return Fail(e, text);
  }
  m_state = State::None;
  m_current = 0;
  return Ok();
}

int SqlBackend::Close() {
  // Buffered adds are written now; when that fails the caller is told.
  int e = NoError;
  std::string text;
  if (m_bufferTx && IsOpen()) {
    m_bufferTx = false;
    e = Commit();
    text = ErrorText();
  }
  Disconnect();
  m_state = State::None;
  m_current = 0;
  return e ? Fail(e, text) : Ok();
}

// Runs the statement build writes: its values now, its text only when
// run (a driver call given the id, the text and the values) asks for it.
template <typename Build, typename Run>
static int WithStatement(const Build& build, const Run& run) {
  SqlBackend::StatementParts values(false);
  build(values);
  auto text = [&] {
    SqlBackend::StatementParts sql(true);
    build(sql);
    return std::move(sql.text);
  };
  return run(SqlText(text), values.args);
}

template <typename Build>
int SqlBackend::SelectBuilt(uint64_t id, const Build& build, Record& buffer, bool* found) {
  return WithStatement(
      build, [&](const SqlText& sql, const SqlArgs& args) { return SelectRow(id, sql, args, buffer, found); });
}

template <typename Build>
int SqlBackend::ChangeBuilt(uint64_t id, const Build& build, int64_t* changed) {
  return WithStatement(build, [&](const SqlText& sql, const SqlArgs& args) { return Change(id, sql, args, changed); });
}

int SqlBackend::BuildKeys() {
  if (!IsOpen()) return Fail(NotOpenError);
  // The statements were planned on the indexes about to be replaced.
  ForgetStatements();
  for (size_t k = 0; k < m_owner.Keys().size(); ++k) {
    const KeyDef& key = m_owner.Keys()[k];
    const std::vector<int>& fields = KeyFields(static_cast<int>(k));
    if (fields.empty()) continue;
    std::string cols;
    for (int f : fields) cols += (cols.empty() ? "" : ", ") + Column(f);
    std::string index = QuoteName(IndexName(key));
    if (int e = Execute("DROP INDEX IF EXISTS " + index)) return e;
    if (int e = Execute(std::string("CREATE ") + (key.unique ? "UNIQUE " : "") + "INDEX " + index + " ON " +
                        m_quotedTable + " (" + cols + ")"))
      return e;
  }
  return Ok();
}

int SqlBackend::Fetch(int key, Record& buffer) {
  if (!IsOpen()) return Fail(NotOpenError);
  if (key < 0) return Fail(BadNameError, "No such key");
  const std::vector<int>& fields = KeyFields(key);
  std::vector<std::string> values = KeyValues(key, buffer);
  bool found = false;
  auto build = [&](StatementParts& q) {
    q << "SELECT " << m_selectList << " FROM " << m_quotedTable << " WHERE ";
    if (fields.empty()) q << RowColumn() << " = " << PlaceRow(q.args, buffer.GetNumber(m_rowField));
    for (size_t i = 0; i < fields.size(); ++i)
      q << (i ? " AND " : "") << Column(fields[i]) << " = " << PlaceKeyValue(q.args, fields[i], values[i]);
    q << " ORDER BY " << RowColumn() << " LIMIT 1";
  };
  if (int e = SelectBuilt(SqlStatementId(SqlOp::Fetch, key), build, buffer, &found)) return e;
  if (!found) return Fail(RecordNotFoundError);
  m_position = {m_current, KeyValues(key, buffer)};
  return Ok();
}

int SqlBackend::Set(int key, const Record* from) {
  if (!IsOpen()) return Fail(NotOpenError);
  m_cursorKey = key;
  if (from && key >= 0) {
    m_state = State::From;
    m_cursorValues = KeyFields(key).empty() ? std::vector<std::string>{std::to_string(from->GetNumber(m_rowField))}
                                            : KeyValues(key, *from);
  } else {
    m_state = State::Start;
    m_cursorValues.clear();
  }
  return Ok();
}

int SqlBackend::Reset(int key, const Position& position) {
  if (!IsOpen()) return Fail(NotOpenError);
  m_cursorKey = key;
  m_state = State::Reset;
  m_cursorValues = position.values;
  m_cursorRow = position.row;
  // The key values are taken from the record itself while it exists, so a
  // position taken in another order (or after an insert) serves any key.
  Record scratch(m_owner.GetLayout());
  int64_t keep = m_current;
  Position before = m_position;
  if (Reget(position, scratch) == NoError) m_cursorValues = KeyValues(key, scratch);
  m_current = keep;
  m_position = before;
  if (m_cursorValues.size() != KeyFields(key).size()) return Fail(RecordNotFoundError);
  return Ok();
}

// One record from the cursor: the first in key order (ties by row) after or
// before the last one read, or from where Set or Reset put the cursor.
//
// After a record (key values v, row r) the next one is either a record with
// the same key values and a later row, or the first with greater key
// values. Asked as one comparison of (key, row) the database seeks only on
// the key and then walks every record of a run of equal values, so the two
// are asked apart: "key = v AND row > r" and then "key > v", each one index
// seek whatever the length of the run. A unique key has runs of one record
// at most, so there it is one statement: "key >= v" without the records of
// values v up to row r, which skips that one record.
int SqlBackend::Step(Record& buffer, size_t* bytes, bool forward) {
  if (!IsOpen()) return Fail(NotOpenError);
  if (m_state == State::None) return Fail(RecordNotAvailableError);
  const int key = m_cursorKey;
  const std::vector<int>& fields = KeyFields(key);
  // The cursor's values (none after Set) are those of the key's fields.
  const size_t n = std::min(fields.size(), m_cursorValues.size());
  // The order of the key, ties by row.
  auto order = [&](StatementParts& q) {
    q << " ORDER BY ";
    for (int f : fields) q << Column(f) << (forward ? " ASC, " : " DESC, ");
    q << RowColumn() << (forward ? " ASC" : " DESC");
  };
  // "(c1, c2) op (v1, v2)" over the cursor's values.
  auto compareKey = [&](StatementParts& q, const char* op) {
    q << "(";
    for (size_t i = 0; i < n; ++i) q << (i ? ", " : "") << Column(fields[i]);
    q << ")" << op << "(";
    for (size_t i = 0; i < n; ++i) q << (i ? ", " : "") << PlaceKeyValue(q.args, fields[i], m_cursorValues[i]);
    q << ")";
  };
  // Runs one step's statement: the first record in the key's order that
  // meets cond (the keyset condition; none for the first record) and the
  // link filter. id names it without the plan.
  bool found = false;
  auto select = [&](uint64_t id, const auto& cond, bool hasCond) -> int {
    const bool probe = m_link.on && !m_link.linkedFirst;
    // "SELECT ... FROM table [WHERE cond] AND condition ORDER BY key LIMIT 1".
    // The linked-first plan keeps the table's indexes out, so the records
    // are found by their rows from the linked values (a key's index would
    // walk the table); the probe plan walks the key's index.
    auto plain = [&](Plan plan, const std::string* condition) {
      auto build = [&](StatementParts& q) {
        q << "SELECT " << m_selectList << " FROM " << m_quotedTable << (plan == Plan::Linked ? " NOT INDEXED" : "");
        if (hasCond) {
          q << " WHERE ";
          cond(q);
        }
        if (condition) {
          q << (hasCond ? " AND " : " WHERE ") << *condition;
          q.args.insert(q.args.end(), m_link.args.begin(), m_link.args.end());
        }
        order(q);
        q << " LIMIT 1";
      };
      return SelectBuilt(PlanId(id, plan), build, buffer, &found);
    };
    if (!m_link.on) return plain(Plan::Plain, nullptr);
    if (!probe) return plain(Plan::Linked, &m_link.condition);
    if (!ChoosesPlans()) return plain(Plan::Probe, &m_link.condition);
    // The window: the next w records of the key, read in the key's order
    // from its index alone (row and linked field) and probed there; the
    // first that links is fetched by its row. The window's statement
    // yields its records in order and the probe stops at the first that
    // links, so a step reads as far as the next linked record and at most
    // w records: as the unbounded probe where the linked records are
    // spread, never the rest of the table where they are bunched.
    const int64_t w = m_probeWindow;
    auto window = [&](StatementParts& q) {
      q << " FROM " << m_quotedTable;
      if (hasCond) {
        q << " WHERE ";
        cond(q);
      }
    };
    auto windowed = [&](StatementParts& q) {
      q << "SELECT " << m_selectList << " FROM " << m_quotedTable << " WHERE " << RowColumn()
        << " = (SELECT _mvn_row FROM (SELECT " << RowColumn() << " AS _mvn_row, " << m_link.windowField
        << " AS _mvn_link";
      window(q);
      order(q);
      q << " LIMIT " << PlaceRow(q.args, w) << ") WHERE " << m_link.windowCondition << " LIMIT 1)";
      q.args.insert(q.args.end(), m_link.args.begin(), m_link.args.end());
    };
    if (int e = SelectBuilt(PlanId(id, Plan::Window), windowed, buffer, &found)) return e;
    if (found) return NoError;
    // None in the window: when it held fewer records the key ends
    // within it, and there is none.
    int64_t held = 0;
    auto count = [&](StatementParts& q) {
      q << "SELECT count(*) FROM (SELECT 1";
      window(q);
      q << " LIMIT " << PlaceRow(q.args, w) << ")";
    };
    if (int e = WithStatement(count, [&](const SqlText& sql, const SqlArgs& args) {
          return SelectNumber(PlanId(id, Plan::WindowCount), sql, args, &held);
        }))
      return e;
    if (held < w) return NoError;
    // The linked records lie further on: read from the linked rows for this
    // step (as many fetches as rows link), or, where the field is not the
    // row column, by the unbounded probe.
    if (!m_link.linkedCondition.empty()) return plain(Plan::Linked, &m_link.linkedCondition);
    return plain(Plan::Probe, &m_link.condition);
  };
  auto none = [](StatementParts&) {};
  if (m_state == State::Start) {
    if (int e = select(SqlStatementId(SqlOp::First, key, forward), none, false)) return e;
  } else if (m_state == State::From) {
    if (fields.empty()) m_cursorRow = m_cursorValues.empty() ? 0 : std::strtoll(m_cursorValues[0].c_str(), nullptr, 10);
    auto from = [&](StatementParts& q) {
      if (fields.empty())
        q << RowColumn() << (forward ? " >= " : " <= ") << PlaceRow(q.args, m_cursorRow);
      else
        compareKey(q, forward ? " >= " : " <= ");
    };
    if (int e = select(SqlStatementId(SqlOp::From, key, forward, n), from, true)) return e;
  } else {
    // Read: strictly after (before) the record; Reset: Next reads the
    // record itself, Previous the one before it.
    const bool inclusive = forward && m_state == State::Reset;
    const char* rowOp = forward ? (inclusive ? " >= " : " > ") : " < ";
    if (n > 0 && n == fields.size() && m_uniqueKey[static_cast<size_t>(key)]) {
      // The complement of rowOp: the rows of values v that are not after r.
      const char* notAfter = forward ? (inclusive ? " < " : " <= ") : " >= ";
      auto uniqueStep = [&](StatementParts& q) {
        compareKey(q, forward ? " >= " : " <= ");
        q << " AND NOT (";
        for (size_t i = 0; i < n; ++i)
          q << Column(fields[i]) << " = " << PlaceKeyValue(q.args, fields[i], m_cursorValues[i]) << " AND ";
        q << RowColumn() << notAfter << PlaceRow(q.args, m_cursorRow) << ")";
      };
      if (int e = select(SqlStatementId(SqlOp::UniqueStep, key, forward, n, inclusive), uniqueStep, true)) return e;
      return Stepped(key, buffer, bytes, found);
    }
    auto sameKey = [&](StatementParts& q) {
      for (size_t i = 0; i < n; ++i)
        q << Column(fields[i]) << " = " << PlaceKeyValue(q.args, fields[i], m_cursorValues[i]) << " AND ";
      q << RowColumn() << rowOp << PlaceRow(q.args, m_cursorRow);
    };
    if (int e = select(SqlStatementId(SqlOp::SameKey, key, forward, n, inclusive), sameKey, true)) return e;
    if (!found && n > 0) {
      auto nextKey = [&](StatementParts& q) { compareKey(q, forward ? " > " : " < "); };
      if (int e = select(SqlStatementId(SqlOp::NextKey, key, forward, n), nextKey, true)) return e;
    }
  }
  return Stepped(key, buffer, bytes, found);
}

// After a step's statement: the record read becomes the cursor's.
int SqlBackend::Stepped(int key, Record& buffer, size_t* bytes, bool found) {
  if (!found) return Fail(RecordNotAvailableError);
  m_state = State::Read;
  m_cursorValues = KeyValues(key, buffer);
  m_cursorRow = m_current;
  m_position = {m_current, m_cursorValues};
  if (bytes) *bytes = static_cast<size_t>(m_owner.GetLayout()->RecordSize());
  return Ok();
}

int SqlBackend::Reget(const Position& position, Record& buffer) {
  if (!IsOpen()) return Fail(NotOpenError);
  bool found = false;
  auto build = [&](StatementParts& q) {
    q << "SELECT " << m_selectList << " FROM " << m_quotedTable << " WHERE " << RowColumn() << " = "
      << PlaceRow(q.args, position.row);
  };
  if (int e = SelectBuilt(SqlStatementId(SqlOp::Reget), build, buffer, &found)) return e;
  if (!found) return Fail(RecordNotFoundError);
  m_position = position;
  return Ok();
}

int SqlBackend::Insert(Record& buffer, size_t) {
  if (!IsOpen()) return Fail(NotOpenError);
  if (!Writable()) return RefuseChange();
  if (m_bufferAdds && !m_bufferTx) {
    if (int e = Begin()) return e;
    m_bufferTx = true;
  }
  const int count = m_owner.GetLayout()->FieldCount();
  auto build = [&](StatementParts& q) {
    q << "INSERT INTO " << m_quotedTable << " (";
    for (int i = 0; i < count; ++i) q << (i ? ", " : "") << Column(i);
    q << ") VALUES (";
    for (int i = 0; i < count; ++i) q << (i ? ", " : "") << PlaceField(q.args, buffer, i);
    q << ")";
  };
  int64_t changed = 0;
  if (int e = ChangeBuilt(SqlStatementId(SqlOp::Insert), build, &changed)) return e;
  if (int e = LastInsertRow(&m_current)) return e;
  if (m_rowField >= 0) buffer.SetNumber(m_rowField, m_current);
  m_position = {m_current, {}};
  return Ok();
}

int SqlBackend::Update(const Record& buffer) {
  if (!IsOpen()) return Fail(NotOpenError);
  if (!Writable()) return RefuseChange();
  if (m_current == 0) return Fail(NoRecordError);
  const int count = m_owner.GetLayout()->FieldCount();
  auto build = [&](StatementParts& q) {
    q << "UPDATE " << m_quotedTable << " SET ";
    for (int i = 0; i < count; ++i) {
      // A row field of 0 keeps the record's row.
      bool keepRow = i == m_rowField && buffer.GetNumber(i) == 0;
      q << (i ? ", " : "") << Column(i) << " = "
        << (keepRow ? PlaceRow(q.args, m_current) : PlaceField(q.args, buffer, i));
    }
    q << " WHERE " << RowColumn() << " = " << PlaceRow(q.args, m_current);
  };
  int64_t changed = 0;
  if (int e = ChangeBuilt(SqlStatementId(SqlOp::Update), build, &changed)) return e;
  if (changed == 0) return Fail(RecordNotFoundError);
  if (m_rowField >= 0 && buffer.GetNumber(m_rowField)) m_current = buffer.GetNumber(m_rowField);
  return Ok();
}

int SqlBackend::Delete() {
  if (!IsOpen()) return Fail(NotOpenError);
  if (!Writable()) return RefuseChange();
  if (m_current == 0) return Fail(NoRecordError);
  auto build = [&](StatementParts& q) {
    q << "DELETE FROM " << m_quotedTable << " WHERE " << RowColumn() << " = " << PlaceRow(q.args, m_current);
  };
  int64_t changed = 0;
  if (int e = ChangeBuilt(SqlStatementId(SqlOp::Delete), build, &changed)) return e;
  m_current = 0;
  return changed > 0 ? Ok() : Fail(RecordNotFoundError);
}

// One DELETE over the key's index: "c1 = v1 AND ... AND cn = vn", compared
// as Fetch compares them.
int SqlBackend::DeleteMatching(int key, size_t n, const Record& values, int64_t* deleted) {
  if (!IsOpen()) return Fail(NotOpenError);
  if (!Writable()) return RefuseChange();
  const std::vector<int>& fields = KeyFields(key);
  if (n == 0 || n > fields.size()) return Fail(BadNameError, "No such key");
  std::vector<std::string> v = KeyValues(key, values);
  auto build = [&](StatementParts& q) {
    q << "DELETE FROM " << m_quotedTable << " WHERE ";
    for (size_t i = 0; i < n; ++i)
      q << (i ? " AND " : "") << Column(fields[i]) << " = " << PlaceKeyValue(q.args, fields[i], v[i]);
  };
  int64_t changed = 0;
  if (int e = ChangeBuilt(SqlStatementId(SqlOp::DeleteMatching, key, true, n), build, &changed)) return e;
  if (deleted) *deleted = changed;
  // The current record may have been one of them.
  m_current = 0;
  return Ok();
}

// "c1 = v1 AND ... AND cn = vn" in the key's order, ties by row: the records
// Next would read from SetFrom while the leading fields match.
int SqlBackend::ReadMatching(int key, size_t n, const Record& values, Record& buffer,
                             const std::function<bool()>& each) {
  if (!IsOpen()) return Fail(NotOpenError);
  const std::vector<int>& fields = KeyFields(key);
  if (n == 0 || n > fields.size()) return Fail(BadNameError, "No such key");
  std::vector<std::string> v = KeyValues(key, values);
  auto build = [&](StatementParts& q) {
    q << "SELECT " << m_selectList << " FROM " << m_quotedTable << " WHERE ";
    for (size_t i = 0; i < n; ++i)
      q << (i ? " AND " : "") << Column(fields[i]) << " = " << PlaceKeyValue(q.args, fields[i], v[i]);
    q << " ORDER BY ";
    for (int f : fields) q << Column(f) << " ASC, ";
    q << RowColumn() << " ASC";
  };
  m_state = State::None;
  int e = WithStatement(build, [&](const SqlText& sql, const SqlArgs& args) {
    return SelectRows(SqlStatementId(SqlOp::ReadMatching, key, true, n), sql, args, buffer, each);
  });
  if (e) return e;
  m_position = {m_current, {}};
  return Ok();
}

int SqlBackend::SetLinkFilter(const LinkFilter* filter) {
  if (!filter) {
    m_link = Link();
    return Ok();
  }
  if (!IsOpen()) return Fail(NotOpenError);
  auto* other = filter->other ? dynamic_cast<SqlBackend*>(filter->other->Backend()) : nullptr;
  if (!other || typeid(*other) != typeid(*this)) return Unsupported();
  if (!other->IsOpen()) return Fail(NotOpenError, filter->other->Name());
  if (other->DatabaseName() != DatabaseName()) return Fail(BadNameError, "The linked table is in another database");
  const int field = m_owner.GetLayout()->FindField(filter->field);
  const Layout& ol = *filter->other->GetLayout();
  const int linkField = ol.FindField(filter->linkField), matchField = ol.FindField(filter->matchField);
  if (field < 0 || linkField < 0 || matchField < 0) return Fail(BadNameError, "No such field");
  // The value as other's key on the matched field holds it (a text without
  // trailing blanks; a literal for drivers that write values into the
  // text); the look-ups need that key anyway.
  int matchKey = -1;
  for (size_t k = 0; k < other->m_keyFields.size() && matchKey < 0; ++k)
    if (!other->m_keyFields[k].empty() && other->m_keyFields[k][0] == matchField) matchKey = static_cast<int>(k);
  if (matchKey < 0) return Fail(BadNameError, "No key on " + filter->matchField);
  Record scratch(filter->other->GetLayout());
  scratch.Set(filter->matchField, filter->value);
  Link l;
  l.on = true;
  const std::string place = other->PlaceKeyValue(l.args, matchField, other->KeyValues(matchKey, scratch)[0]);
  const std::string from =
      " FROM " + other->m_quotedTable + " AS _link WHERE _link." + other->Column(matchField) + " = " + place;
  const std::string mine = m_quotedTable + "." + Column(field);
  // How many rows link, and about how many records there are (the highest
  // row: one index step, where a count reads the table).
  int64_t linked = 0, records = 0;
  if (ChoosesPlans()) {
    if (int e = other->SelectNumber(
            SqlStatementId(SqlOp::Count, matchKey, true, 1),
            [&] {
              return "SELECT count(*) FROM " + other->m_quotedTable + " WHERE " + other->Column(matchField) + " = " +
                     place;
            },
            l.args, &linked))
      return e;
    if (int e = SelectNumber(
            SqlStatementId(SqlOp::Count, -1, false),
            [&] { return "SELECT coalesce(max(" + RowColumn() + "), 0) FROM " + m_quotedTable; }, {}, &records))
      return e;
  }
  // A record read costs about records / linked steps of the key's index
  // with a probe each, or a fetch by row of every linked record and their
  // sort; measured on a book of a million records, a fetch with its share
  // of the sort costs about six probing steps.
  if (ChoosesPlans() && field == m_rowField)
    l.linkedCondition = mine + " IN (SELECT _link." + other->Column(linkField) + from + ")";
  l.linkedFirst = !l.linkedCondition.empty() && linked * linked * 6 <= records;
  if (l.linkedFirst)
    l.condition = l.linkedCondition;
  else
    l.condition = "EXISTS (SELECT 1" + from + " AND _link." + other->Column(linkField) + " = " + mine + ")";
  l.windowField = mine;
  l.windowCondition = "EXISTS (SELECT 1" + from + " AND _link." + other->Column(linkField) + " = _mvn_link)";
  // The statements kept for a link filter were made with its text.
  std::string shape = from + "|" + mine + "|" + other->Column(linkField);
  if (shape != m_linkShape) {
    ForgetStatements();
    m_linkShape = std::move(shape);
  }
  m_link = std::move(l);
  return Ok();
}

int64_t SqlBackend::Records() {
  if (!IsOpen()) {
    Fail(NotOpenError);
    return -1;
  }
  int64_t n = -1;
  if (SelectNumber(
          SqlStatementId(SqlOp::Count), [&] { return "SELECT count(*) FROM " + m_quotedTable; }, {}, &n))
    return -1;
  Ok();
  return n;
}

int SqlBackend::Flush() {
  if (m_bufferTx) {
    m_bufferTx = false;
    return Commit();
  }
  return Ok();
}

int SqlBackend::BeginNested(bool exclusive) {
  if (!IsOpen()) return Fail(NotOpenError);
  if (Depth() == 0) {
    if (int e = BeginTransaction(exclusive)) return e;
    RolledBack() = false;
  }
  ++Depth();
  return Ok();
}

int SqlBackend::Commit() {
  if (!IsOpen()) return Fail(NotOpenError);
  if (Depth() == 0) return Ok();
  if (Depth() > 1) {
    --Depth();
    return Ok();
  }
  if (RolledBack()) {
    Depth() = 0;
    RolledBack() = false;
    RollbackTransaction();
    return Fail(FileSystemError, "The transaction was rolled back: a part of it failed");
  }
  if (int e = CommitTransaction()) {
    // Nothing of it was written: undo it all, so the connection shared by
    // the file's managers is not left inside a transaction.
    std::string text = ErrorText();
    Depth() = 0;
    RollbackTransaction();
    return Fail(e, text);
  }
  Depth() = 0;
  return Ok();
}

int SqlBackend::Rollback() {
  if (!IsOpen()) return Fail(NotOpenError);
  if (Depth() == 0) return Ok();
  if (Depth() > 1) {
    // The levels around it still run: the outermost one ends it all.
    --Depth();
    RolledBack() = true;
    return Ok();
  }
  Depth() = 0;
  RolledBack() = false;
  return RollbackTransaction();
}

}  // namespace mvn::framework
