/*
 * Builds a Power BI template whose DataModelSchema is one pretty-printed JSON document with its
 * tables section repeated. Pretty writes the JSON with two-blank indents, CR LF line ends and
 * comma placement, while the table, column, annotation and metadata writers feed it in document
 * order. schema_pieces runs those writers once and cuts the text into three pieces: a head holding
 * the first copy of the tables, one more copy that begins with its comma, and a tail.
 * scaled_template widens each piece to UTF-16 LE and deflates each as its own byte-aligned raw
 * deflate piece. It then repeats the copy's compressed bytes, chains the CRC-32 over the same
 * order and packs the result with the other parts through ZipWriter.
 */
#include "tessarovine/pbix/testing/scaled_template.hpp"

#include <libdeflate.h>
// zlib's own switch: its input pointers are to const bytes.
#define ZLIB_CONST
#include <zlib.h>

#include <array>
#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "tessarovine/pbix/testing/zip_writer.hpp"

namespace tessarovine::pbix::testing {
namespace {

// JSON as Power BI writes its model schema: two blanks a level, CR LF between lines, ": " after
// a key. Only ASCII is written.
class Pretty {
 public:
  // Writes the separator an item needs, then the bracket, and pushes a new "nothing written yet"
  // level; every open needs a matching close, which pops that level.
  Pretty& open(char bracket) {
    item();
    text_ += bracket;
    firsts_.push_back(true);
    return *this;
  }
  // A bracket with nothing inside closes on the same line, as {} or []. Otherwise the close goes
  // on a new line indented for the outer level, since line() runs after the pop: a bracket opened
  // at depth two closes at two blanks.
  Pretty& close(char bracket) {
    const bool empty = firsts_.back();
    firsts_.pop_back();
    if (!empty) line();
    text_ += bracket;
    return *this;
  }
  // Writes the separator and the quoted key with ": ", and sets keyed_ so that the value which
  // must come next follows on the same line with no comma.
  Pretty& key(std::string_view name) {
    item();
    quoted(name);
    text_ += ": ";
    keyed_ = true;
    return *this;
  }
  Pretty& string(std::string_view value) {
    item();
    quoted(value);
    return *this;
  }
  // Writes value with no quoting or escaping, so it must already be JSON, such as a number or
  // true.
  Pretty& raw(std::string_view value) {
    item();
    text_ += value;
    return *this;
  }
  // A member of text, or of a number or boolean written as it is.
  Pretty& member(std::string_view name, std::string_view value) { return key(name).string(value); }
  Pretty& literal(std::string_view name, std::string_view value) { return key(name).raw(value); }

  // The text so far, for the caller to cut into the schema's pieces.
  [[nodiscard]] std::string& text() { return text_; }

  // A time of the file's last save, as Power BI stamps each object: the same second, in the
  // steps of a three-hundredth of it in which the objects' saves took turns, which keep a real
  // schema from compressing as far as its repeated keys alone would.
  [[nodiscard]] std::string_view stamp() {
    static constexpr std::string_view kStamps[] = {
        "2020-08-28T20:18:33.263333", "2020-08-28T20:18:33.266667", "2020-08-28T20:18:33.27",
        "2020-08-28T20:18:33.273333", "2020-08-28T20:18:33.276667", "2020-08-28T20:18:33.28",
        "2020-08-28T20:18:33.283333", "2020-08-28T20:18:33.286667", "2020-08-28T20:18:33.29",
        "2020-08-28T20:18:33.293333", "2020-08-28T20:18:33.296667", "2020-08-28T20:18:33.3",
        "2020-08-28T20:18:33.303333", "2020-08-28T20:18:33.306667", "2020-08-28T20:18:33.31",
        "2020-08-28T20:18:33.313333"};
    // A linear congruential step that wraps modulo 2^32, whose bits from 16 up pick the stamp.
    // From seed 1 the first step gives 1103527590, shifted 16838, and 16838 % 16 = 6, so the first
    // stamp is the seventh. The sequence depends only on the order of calls, so the same calls
    // always give the same schema.
    seed_ = seed_ * 1103515245 + 12345;
    return kStamps[(seed_ >> 16) % std::size(kStamps)];
  }

 private:
  // What goes before a value: after a key nothing, else a comma after its predecessor and a line.
  void item() {
    // The value right after a key shares its line and takes no comma; clearing keyed_ here makes
    // the item after it a new member.
    if (keyed_) {
      keyed_ = false;
      return;
    }
    // Outside any bracket nothing precedes the value, so the root bracket starts the text.
    if (firsts_.empty()) return;
    // Every item but the first in its bracket follows a comma; the level is then marked as
    // written, so close puts its bracket on a new line.
    if (!firsts_.back()) text_ += ',';
    firsts_.back() = false;
    line();
  }
  // A CR LF, then two blanks for each bracket still open.
  void line() {
    text_ += "\r\n";
    text_.append(2 * firsts_.size(), ' ');
  }
  // Escapes only quotes, backslashes and line feeds (as \n). Other control bytes pass through
  // unescaped, so callers must give text without them.
  void quoted(std::string_view value) {
    text_ += '"';
    for (const char c : value) {
      if (c == '"' || c == '\\') text_ += '\\';
      if (c == '\n') {
        text_ += "\\n";
        continue;
      }
      text_ += c;
    }
    text_ += '"';
  }

  std::string text_;
  std::vector<bool> firsts_;  // per open bracket: nothing written in it yet
  // Set by key, cleared when the value after it is written.
  bool keyed_ = false;
  // Every Pretty starts its stamp sequence from this same seed.
  std::uint32_t seed_ = 1;
};

// One fixed time for refreshes and some modified times, unlike the stamps, which vary.
constexpr std::string_view kRefreshed = "2020-08-28T20:22:40.253333";
// The name every table's row-number column takes.
constexpr std::string_view kRowNumber = "RowNumber-2662979B-1795-4F74-8F37-6A1BA8059B61";

// One annotation object (name, value, a varying modified time) written as an item of the
// annotations array the caller has open.
void annotation(Pretty& j, std::string_view name, std::string_view value) {
  j.open('{').member("name", name).member("value", value).member("modifiedTime", j.stamp());
  j.close('}');
}

// Written as a keyed member of the open column object, always with the fixed refresh time.
void attribute_hierarchy(Pretty& j) {
  j.key("attributeHierarchy").open('{');
  j.member("state", "ready").member("modifiedTime", kRefreshed).member("refreshedTime", kRefreshed);
  j.close('}');
}

// The hidden row-number column that opens each table's columns array, ahead of its other columns.
void row_number_column(Pretty& j) {
  j.open('{').member("type", "rowNumber").member("name", kRowNumber).member("dataType", "int64");
  j.literal("isHidden", "true").literal("isUnique", "true").literal("isKey", "true");
  j.literal("isNullable", "false").member("modifiedTime", j.stamp());
  j.member("structureModifiedTime", j.stamp()).member("refreshedTime", "1699-12-31T00:00:00");
  attribute_hierarchy(j);
  j.key("annotations").open('[');
  annotation(j, "DataTypeAtRefresh", "Int64#####not a type");
  j.close(']').close('}');
}

// One column of a date table. An empty expression marks the table's own Date column, which
// date_table writes as a source column, not a calculated one.
struct DateColumn {
  std::string_view name;
  std::string_view data_type;
  std::string_view expression;  // none for the table's own column of dates
  std::string_view category;
  std::string_view format;
};

// The seven columns of each date table, Date first, the rest derived from it; QuarterNo's
// INT(([MonthNo] + 2) / 3) maps month 1 to 1 and month 4 to 2.
constexpr std::array<DateColumn, 7> kDateColumns = {{
    {"Date", "dateTime", "", "PaddedDateTableDates",
     R"(<Format Format="DateTimeGeneralPattern"><DateTimes><DateTime LCID="1033" )"
     R"(Group="GeneralDateTimeLong" FormatString="G" /></DateTimes></Format>)"},
    {"Year", "int64", "YEAR([Date])", "Years", R"(<Format Format="NumberWhole" Accuracy="0" />)"},
    {"MonthNo", "int64", "MONTH([Date])", "MonthOfYear",
     R"(<Format Format="NumberWhole" Accuracy="0" />)"},
    {"Month", "string", R"(FORMAT([Date], "MMMM"))", "Months", R"(<Format Format="Text" />)"},
    {"QuarterNo", "int64", "INT(([MonthNo] + 2) / 3)", "QuarterOfYear",
     R"(<Format Format="NumberWhole" Accuracy="0" />)"},
    {"Quarter", "string", R"("Qtr " & [QuarterNo])", "Quarters", R"(<Format Format="Text" />)"},
    {"Day", "int64", "DAY([Date])", "DayOfMonth",
     R"(<Format Format="NumberWhole" Accuracy="0" />)"},
}};

// A date table: the template Power BI keeps, or one of the local ones it makes for a date column.
void date_table(Pretty& j, std::string_view name, bool local, std::string_view calendar) {
  // local picks between the two kinds: a local table gets showAsVariationsOnly and the template
  // table isPrivate, and the annotations at the table's end differ the same way.
  j.open('{').member("name", name).literal("isHidden", "true");
  if (local) j.literal("showAsVariationsOnly", "true");
  if (!local) j.literal("isPrivate", "true");
  j.member("modifiedTime", j.stamp()).member("structureModifiedTime", j.stamp());
  j.key("columns").open('[');
  row_number_column(j);
  for (const DateColumn& c : kDateColumns) {
    j.open('{');
    // The Date column is a calculated-table column read from [Date] and refreshed at
    // 1699-12-31T00:00:00. Every other column is calculated from its expression and carries a
    // TemplateId annotation.
    j.member("type", c.expression.empty() ? "calculatedTableColumn" : "calculated");
    j.member("name", c.name).member("dataType", c.data_type);
    if (c.expression.empty()) j.literal("isNameInferred", "true");
    j.literal("isDataTypeInferred", "true").literal("isHidden", "true");
    if (c.expression.empty()) {
      j.member("sourceColumn", "[Date]");
    } else {
      j.member("expression", c.expression);
    }
    // Month and Quarter sort by their numeric columns.
    if (c.name == "Month") j.member("sortByColumn", "MonthNo");
    if (c.name == "Quarter") j.member("sortByColumn", "QuarterNo");
    j.member("dataCategory", c.category).member("summarizeBy", "none");
    j.member("modifiedTime", kRefreshed).member("structureModifiedTime", j.stamp());
    j.member("refreshedTime", c.expression.empty() ? "1699-12-31T00:00:00" : kRefreshed);
    attribute_hierarchy(j);
    j.key("annotations").open('[');
    annotation(j, "SummarizationSetBy", "User");
    if (!c.expression.empty()) annotation(j, "TemplateId", c.name);
    annotation(j, "Format", c.format);
    annotation(j, "DataTypeAtRefresh",
               c.data_type == "string" ? "String#####not a type" : "Int64#####not a type");
    j.close(']').close('}');
  }
  j.close(']');
  j.key("partitions").open('[').open('{');
  // The table's name plus one fixed suffix, so each table's partition name is distinct because the
  // table names are.
  j.member("name", std::string(name) + "-3ea36f21-ebab-488e-99fe-455553a80c81");
  j.member("mode", "import").member("state", "ready").member("modifiedTime", kRefreshed);
  j.member("refreshedTime", kRefreshed);
  j.key("source").open('{').member("type", "calculated").member("expression", calendar);
  j.close('}').close('}').close(']');
  j.key("hierarchies").open('[').open('{');
  j.member("name", "Date Hierarchy").member("state", "ready").member("modifiedTime", kRefreshed);
  j.member("structureModifiedTime", j.stamp()).member("refreshedTime", kRefreshed);
  j.key("levels").open('[');
  int ordinal = 0;
  // The levels take ordinals 0 to 3 in this order: Year 0, Quarter 1, Month 2, Day 3.
  for (const std::string_view level : {"Year", "Quarter", "Month", "Day"}) {
    j.open('{').member("name", level).literal("ordinal", std::to_string(ordinal++));
    j.member("column", level).member("modifiedTime", j.stamp()).close('}');
  }
  j.close(']');
  j.key("annotations").open('[');
  annotation(j, "TemplateId", "DateHierarchy");
  j.close(']').close('}').close(']');
  j.key("annotations").open('[');
  if (local) {
    annotation(j, "__PBI_LocalDateTable", "true");
  } else {
    annotation(j, "__PBI_TemplateDateTable", "true");
    annotation(j, "DefaultItem", "DateHierarchy");
  }
  j.close(']').close('}');
}

// The columns of the rules' events, as the query loads them.
constexpr std::array<std::string_view, 49> kEventColumns = {
    "ActionType",
    "AdditionalFields",
    "AppGuardContainerId",
    "ComputerName",
    "DeviceId",
    "DeviceName",
    "EventTime",
    "FileName",
    "FileOriginIP",
    "FileOriginReferrerUrl",
    "FileOriginUrl",
    "FolderPath",
    "InitiatingProcessAccountDomain",
    "InitiatingProcessAccountName",
    "InitiatingProcessAccountObjectId",
    "InitiatingProcessAccountSid",
    "InitiatingProcessAccountUpn",
    "InitiatingProcessCommandLine",
    "InitiatingProcessCreationTime",
    "InitiatingProcessFileName",
    "InitiatingProcessFolderPath",
    "InitiatingProcessId",
    "InitiatingProcessIntegrityLevel",
    "InitiatingProcessLogonId",
    "InitiatingProcessMD5",
    "InitiatingProcessParentCreationTime",
    "InitiatingProcessParentFileName",
    "InitiatingProcessParentId",
    "InitiatingProcessSHA1",
    "InitiatingProcessTokenElevation",
    "IsAzureInfoProtectionApplied",
    "LocalIP",
    "LocalIPType",
    "LocalPort",
    "LogonId",
    "LogonType",
    "MD5",
    "MachineGroup",
    "ProcessCommandLine",
    "ProcessCreationTime",
    "ProcessId",
    "ProcessTokenElevation",
    "RegistryKey",
    "RegistryValueData",
    "RegistryValueName",
    "RemoteDeviceName",
    "RemoteIP",
    "RemotePort",
    "ReportId",
};

// The events table: the row-number column, then one column for each of the 49 names in
// kEventColumns (50 in all), then its M partition and two annotations.
void events_table(Pretty& j) {
  j.open('{').member("name", "ASR_Rules_Audit_Mode").member("modifiedTime", j.stamp());
  j.member("structureModifiedTime", "2020-08-28T20:22:31.846667");
  j.key("columns").open('[');
  row_number_column(j);
  for (const std::string_view name : kEventColumns) {
    // The data type follows from the name. A Time suffix gives dateTime; an Id suffix other than
    // ObjectId, or a Port suffix, gives int64; anything else gives string. So EventTime is
    // dateTime, DeviceId and LocalPort are int64, and InitiatingProcessAccountObjectId is a
    // string.
    const bool time = name.ends_with("Time");
    const bool number =
        (name.ends_with("Id") && !name.ends_with("ObjectId")) || name.ends_with("Port");
    const std::string_view type = time ? "dateTime" : number ? "int64" : "string";
    j.open('{').member("name", name).member("dataType", type).member("sourceColumn", name);
    // Only date-time columns get a format string; numbers are summed, and the rest are not
    // summarized.
    if (time) j.member("formatString", "General Date");
    j.member("summarizeBy", number ? "sum" : "none").member("modifiedTime", j.stamp());
    j.member("structureModifiedTime", j.stamp()).member("refreshedTime", "1699-12-31T00:00:00");
    attribute_hierarchy(j);
    j.key("annotations").open('[');
    annotation(j, "SummarizationSetBy", "Automatic");
    // Numeric columns carry no Format annotation; the DataTypeAtRefresh text follows the same
    // three-way choice as the data type.
    if (!number)
      annotation(j, "Format",
                 time ? R"(<Format Format="DateTimeGeneral" />)" : R"(<Format Format="Text" />)");
    annotation(j, "DataTypeAtRefresh",
               time     ? "DateTime#####not a type"
               : number ? "Int64#####not a type"
                        : "String#####not a type");
    annotation(j, "PBI_NameAtRefresh", name);
    annotation(j, "PBI_WasHiddenAtRefresh", "False");
    j.close(']').close('}');
  }
  j.close(']');
  j.key("partitions").open('[').open('{');
  j.member("name", "ASR_Rules_Audit_Mode-9d96c13a-792d-492c-b7d1-2724ac6e7c74");
  j.member("mode", "import").member("state", "ready").member("modifiedTime", kRefreshed);
  j.member("refreshedTime", kRefreshed);
  j.key("source").open('{').member("type", "m");
  // The M query is one string whose quotes and line feeds reach the JSON escaped by quoted.
  j.member("expression",
           "let \n   Query1 = \"DeviceEvents\n| where (ActionType startswith 'Asr') and ActionType "
           "endswith 'Audited' \",\n    HuntingUrl = "
           "\"https://api.securitycenter.windows.com/api/advancedqueries\",\n   Response = "
           "Json.Document(Web.Contents(HuntingUrl,[Query=[key=Query1]] )),\n    TypeMap = "
           "#table(\n       { \"Type\", \"PowerBiType\" },\n       {\n           { \"Double\",  "
           "Double.Type },\n           { \"Int64\",   Int64.Type },\n           { \"Int32\",   "
           "Int32.Type },\n           { \"Int16\",   Int16.Type },\n           { \"UInt64\",  "
           "Number.Type },\n           { \"UInt32\",  Number.Type },\n           { \"UInt16\",  "
           "Number.Type },\n           { \"Byte\",    Byte.Type },\n           { \"Single\",  "
           "Single.Type },\n           { \"Decimal\", Decimal.Type },\n           { \"TimeSpan\", "
           "Duration.Type },\n           { \"DateTime\", DateTimeZone.Type },\n           { "
           "\"String\",  Text.Type },\n           { \"Boolean\", Logical.Type },\n           { "
           "\"SByte\",   Logical.Type },\n           { \"Guid\",    Text.Type }\n       }),\n    "
           "Schema = Table.FromRecords(Response[Schema]),\n   TypedSchema = "
           "Table.Join(Table.SelectColumns(Schema, {\"Name\", \"Type\"}), {\"Type\"}, TypeMap , "
           "{\"Type\"}),\n   Results = Response[Results],\n   Rows = Table.FromRecords(Results, "
           "Schema[Name]),\n   Table = Table.TransformColumnTypes(Rows, "
           "Table.ToList(TypedSchema, (c) => {c{0}, c{2}})),\n    #\"Parsed JSON\" = "
           "Table.TransformColumns(Table,{{\"AdditionalFields\", Json.Document}})\nin\n    "
           "#\"Parsed JSON\"");
  j.close('}').close('}').close(']');
  j.key("annotations").open('[');
  annotation(j, "PBI_ResultType", "Table");
  annotation(j, "PBI_NavigationStepName", "Navigation");
  j.close(']').close('}');
}

// Each local date table is paired by position with the events column in kDateColumnsOfEvents whose
// dates it covers, and with the relationship at the same position.
constexpr std::array<std::string_view, 4> kLocalDateTables = {
    "LocalDateTable_aed968fc-dc3e-40fa-9e7a-8cae9c6f1292",
    "LocalDateTable_c87677c9-dcd3-4992-abcd-9d453af488c5",
    "LocalDateTable_965249e4-bd4f-41d3-ad72-fbf9c7a98a9b",
    "LocalDateTable_355fe504-8907-43d0-8b2d-19dede8ef9fe",
};
constexpr std::array<std::string_view, 4> kDateColumnsOfEvents = {
    "ProcessCreationTime", "EventTime", "InitiatingProcessCreationTime",
    "InitiatingProcessParentCreationTime"};

// One copy of the model's tables, each after a comma but the first.
void tables(Pretty& j) {
  // The template date table's calendar covers one day. Each local table's calendar spans whole
  // years, from its column's earliest date to its latest.
  date_table(j, "DateTableTemplate_2f6b3ae5-1518-41e2-9799-77684c22313e", false,
             "Calendar(Date(2015,1,1), Date(2015,1,1))");
  events_table(j);
  for (std::size_t i = 0; i < kLocalDateTables.size(); ++i) {
    // For i = 1 the column is 'ASR_Rules_Audit_Mode'[EventTime], and the calendar runs from
    // January 1 of its earliest year to December 31 of its latest.
    const std::string column =
        "'ASR_Rules_Audit_Mode'[" + std::string(kDateColumnsOfEvents[i]) + "]";
    date_table(
        j, kLocalDateTables[i], true,
        "Calendar(Date(Year(MIN(" + column + ")), 1, 1), Date(Year(MAX(" + column + ")), 12, 31))");
  }
}

// The culture's linguistic metadata: an entity for each column, with the terms it goes by.
void linguistic_metadata(Pretty& j) {
  // Nests content inside linguisticMetadata, then Entities inside content: one entity for each
  // events column, bound to that column and carrying four weighted terms.
  j.key("linguisticMetadata").open('{').key("content").open('{');
  j.member("Version", "2.0.0").member("Language", "en-US");
  j.member("DynamicImprovement", "HighConfidence");
  j.key("Entities").open('{');
  for (const std::string_view column : kEventColumns) {
    std::string entity = "asr_rules_audit_mode." + std::string(column);
    // ASCII upper case to lower by adding 32, so ActionType gives the key
    // asr_rules_audit_mode.actiontype.
    for (char& c : entity) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    j.key(entity).open('{').key("Definition").open('{').key("Binding").open('{');
    j.member("ConceptualEntity", "ASR_Rules_Audit_Mode").member("ConceptualProperty", column);
    j.close('}').close('}').member("State", "Generated");
    j.key("Terms").open('[');
    // The four terms a column goes by: its name alone, with "audit" before, with "value" after,
    // and with "rule" before.
    const std::string words[] = {std::string(column), "audit " + std::string(column),
                                 std::string(column) + " value", "rule " + std::string(column)};
    // The weight falls by 0.11 a term. to_string gives six decimals and the first four characters
    // keep two, so the terms weigh 0.99, 0.88, 0.77 and 0.66 even where the subtraction lands a
    // hair below.
    double weight = 0.99;
    for (const std::string& term : words) {
      j.open('{').key(term).open('{').member("Type", "Noun").member("State", "Generated");
      j.literal("Weight", std::to_string(weight).substr(0, 4)).close('}').close('}');
      weight -= 0.11;
    }
    j.close(']').close('}');
  }
  j.close('}');
  j.key("Relationships").open('{').close('}');
  j.close('}').member("contentType", "json").member("modifiedTime", j.stamp()).close('}');
}

// Four relationships, one per local date table, each from the events column at the same position
// to that table's Date column.
void relationships(Pretty& j) {
  j.key("relationships").open('[');
  const std::string_view names[] = {
      "58beb3e9-f870-44eb-965d-0865c24f09e9", "6f1f8b67-5d41-4c4a-9b7c-2e7f4b1c8a11",
      "0a3c2d1e-77b9-4f05-8e2a-1c9d6b4e3f22", "c4d5e6f7-1a2b-4c3d-8e9f-0a1b2c3d4e33"};
  for (std::size_t i = 0; i < kLocalDateTables.size(); ++i) {
    j.open('{').member("name", names[i]).member("fromTable", "ASR_Rules_Audit_Mode");
    j.member("fromColumn", kDateColumnsOfEvents[i]).member("toTable", kLocalDateTables[i]);
    j.member("toColumn", "Date").member("joinOnDateBehavior", "datePartOnly");
    j.member("state", "ready").member("modifiedTime", kRefreshed);
    j.member("refreshedTime", kRefreshed).close('}');
  }
  j.close(']');
}

// The schema in three pieces: what comes before the tables with their first copy, one more copy
// after its comma, and what follows the tables.
struct SchemaPieces {
  std::string head;
  std::string copy;
  std::string tail;
};

// Writes the whole schema through one Pretty and cuts its text twice, so head, any number of
// copies and tail joined in that order form one JSON document.
SchemaPieces schema_pieces() {
  Pretty j;
  j.open('{').member("name", "c89b7494-fb5d-4f3c-8c2f-fad569b23d4e");
  j.literal("compatibilityLevel", "1520");
  j.member("createdTimestamp", "2020-08-28T15:18:32.186667-05:00");
  j.member("lastUpdate", "2020-08-28T15:22:40.47-05:00");
  j.member("lastSchemaUpdate", "2020-08-28T15:22:30.716667-05:00");
  j.member("lastProcessed", "2020-08-28T15:22:40.203333-05:00");
  j.key("model").open('{').member("culture", "en-US");
  j.key("dataAccessOptions").open('{').literal("legacyRedirects", "true");
  j.literal("returnErrorValuesAsNull", "true").close('}');
  j.member("defaultPowerBIDataSourceVersion", "powerBI_V3").member("sourceQueryCulture", "en-US");
  j.member("modifiedTime", "2020-08-28T20:24:28.553333");
  j.member("structureModifiedTime", "2020-08-28T20:22:31.846667");
  j.key("tables").open('[');
  tables(j);
  // head ends just after the first copy's last table, with the tables array still open in j's
  // bracket state.
  SchemaPieces pieces;
  pieces.head = std::move(j.text());
  // A moved-from string is valid but unspecified, so it is cleared before more text goes in.
  j.text().clear();
  // The bracket state now marks the tables array as written, so this copy's first table gets a
  // comma and a new line, as every later table does. That lets one copy repeat any number of
  // times. The stamps continue their sequence, so this copy's times differ from the head's.
  tables(j);  // after the first copy: each table after a comma
  pieces.copy = std::move(j.text());
  j.text().clear();
  // The tail starts by closing the tables array on a line of its own, since the array is not
  // empty.
  j.close(']');
  relationships(j);
  j.key("cultures").open('[').open('{').member("name", "en-US");
  j.member("modifiedTime", j.stamp()).member("structureModifiedTime", "2020-08-28T20:24:28.553333");
  linguistic_metadata(j);
  j.close('}').close(']');
  j.key("annotations").open('[');
  annotation(j, "__PBI_TimeIntelligenceEnabled", "1");
  annotation(j, "PBIDesktopVersion", "2.84.861.0 (20.08)");
  annotation(j, "PBI_QueryOrder", R"(["ASR_Rules_Audit_Mode"])");
  j.close(']').close('}').close('}');
  pieces.tail = std::move(j.text());
  return pieces;
}

// Widens each byte to a 16-bit little-endian unit with a zero high byte, which is UTF-16 LE only
// for ASCII input; the output is always twice the input's size.
std::string ascii_utf16le(std::string_view text) {
  std::string out;
  out.reserve(2 * text.size());
  for (const char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

// Deflates `data` as a stream of its own that ends on a byte, its last block not the final one
// unless `last`: such pieces, each referring to nothing before it, make one stream end to end.
std::string deflate_piece(std::string_view data, bool last) {
  z_stream z{};
  // Level 9, with negative window bits for raw deflate without a zlib header, and memory level 9;
  // a failure to set up is thrown as an allocation failure.
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  // Room for the whole output in one call: deflateBound for the data, plus sixteen bytes of slack
  // for what the flush adds.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<const Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  (void)deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
  // Z_FULL_FLUSH ends the output on a byte with an empty stored block and leaves the last block
  // non-final, while Z_FINISH sets the final bit. Each piece comes from a new stream with no
  // history, so pieces joined end to end inflate to their texts joined.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A report layout of two pages of visuals, whose settings are JSON in strings, compact as Power
// BI writes it.
std::string layout_text() {
  // One section of 24 table visuals, each with its config as a JSON string inside the JSON, so the
  // config's quotes are escaped in the text.
  std::string visuals;
  for (int i = 0; i < 24; ++i) {
    // Every second column name: i * 2 runs from 0 to 46 for i up to 23, so the modulo by 49 never
    // wraps here; visual 1 shows AppGuardContainerId.
    const std::string column(kEventColumns[static_cast<std::size_t>(i) * 2 % kEventColumns.size()]);
    if (i > 0) visuals += ',';
    // Visuals stand 16 units apart in x and their names end in their index, so no two configs are
    // alike.
    visuals += R"({"x":)" + std::to_string(16 * i) + R"(,"y":128,"z":0,"width":272,"height":160,)" +
               R"("config":"{\"name\":\"73c4c317b68d75d0392)" + std::to_string(i) +
               R"(\",\"singleVisual\":{\"visualType\":\"tableEx\",\"projections\":{\"Values\":)" +
               R"([{\"queryRef\":\"ASR_Rules_Audit_Mode.)" + column +
               R"(\"}]},\"prototypeQuery\":{\"Version\":2,\"From\":[{\"Name\":\"a\",)" +
               R"(\"Entity\":\"ASR_Rules_Audit_Mode\",\"Type\":0}],\"Select\":[{\"Column\":)" +
               R"({\"Expression\":{\"SourceRef\":{\"Source\":\"a\"}},\"Property\":\")" + column +
               R"(\"},\"Name\":\"ASR_Rules_Audit_Mode.)" + column + R"(\"}]}}}","filters":"[]"})";
  }
  return R"({"id":0,"filters":"[]","sections":[{"name":"ReportSectione9c836654ed7e994da17",)"
         R"("displayName":"ASR Rules","filters":"[]","ordinal":0,"visualContainers":[)" +
         visuals + R"(],"config":"{}","displayOption":1,"width":1280,"height":720}],)" +
         R"("config":"{\"version\":\"5.3\",\"themeCollection\":{}}","layoutOptimization":0})";
}

}  // namespace

ScaledTemplate scaled_template(std::size_t times) {
  const SchemaPieces schema = schema_pieces();
  // Each piece is widened before deflating, so the stream, its CRC-32 and its size all count the
  // UTF-16 bytes.
  const std::string head = ascii_utf16le(schema.head);
  const std::string copy = ascii_utf16le(schema.copy);
  const std::string tail = ascii_utf16le(schema.tail);
  // The head piece is not final, so the stream goes on into the copies.
  std::string stream = deflate_piece(head, false);
  // The copy is deflated once and its bytes are appended again and again; since it refers to
  // nothing before it, every repetition inflates to the same text.
  const std::string deflated_copy = deflate_piece(copy, false);
  // The CRC-32 is chained over the bytes in stream order: head, each copy, then tail.
  std::uint32_t crc = libdeflate_crc32(0, head.data(), head.size());
  // head already holds the first copy, so the loop adds times - 1 more: 999 for times = 1000.
  for (std::size_t i = 1; i < times; ++i) {
    stream += deflated_copy;
    crc = libdeflate_crc32(crc, copy.data(), copy.size());
  }
  // Only the tail's last block is final, and it ends the stream.
  stream += deflate_piece(tail, true);
  crc = libdeflate_crc32(crc, tail.data(), tail.size());
  // The declared uncompressed size: for times = 1150 it is the head, plus 1149 copies, plus the
  // tail, all in UTF-16 bytes.
  const std::uint64_t schema_bytes = head.size() + (times - 1) * copy.size() + tail.size();

  const std::string layout = layout_text();
  // Parts are written in the order added. The schema goes in as the stream built above; the writer
  // deflates every other part except SecurityBindings.
  ZipWriter z;
  z.add("Version", ascii_utf16le("1.19"));
  // The content-types part is the only one kept in single-byte text.
  z.add("[Content_Types].xml",
        R"(<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.)"
        R"(org/package/2006/content-types"><Default Extension="json" ContentType="" /></Types>)");
  z.add_deflated("DataModelSchema", stream, schema_bytes, crc);
  z.add("DiagramLayout", ascii_utf16le(R"({"version":"1.1.0","diagramViewState":{}})"));
  // The layout is stored as UTF-16 LE, twice the size of its text, while the returned
  // layout_text_bytes counts the text itself.
  z.add("Report/Layout", ascii_utf16le(layout));
  z.add("Settings", ascii_utf16le(R"({"Version":4,"ReportSettings":{},"QueriesSettings":{}})"));
  z.add("Metadata", ascii_utf16le(R"({"Version":4,"AutoCreatedRelationships":[]})"));
  // 326 copies of one byte, stored without compression.
  z.add("SecurityBindings", std::string(326, '\x5a'), kStored);
  // The whole archive is built in memory, with the layout's text size and the schema's UTF-16 size
  // beside it.
  return {z.finish(), layout.size(), schema_bytes};
}

}  // namespace tessarovine::pbix::testing
