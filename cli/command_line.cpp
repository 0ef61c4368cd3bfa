/*
 * Declares the options and positionals of trv as tables, lets the generic parser check an argument
 * vector against them, and copies the matches into a plain Cli. The string ids tie the two halves
 * together: a reader that asks for an id absent from the table gets an empty match and no error.
 * Enumerated options travel as the index of their choice, so the order of each choice table is
 * part of its meaning. The tables have static storage because the specs hold only views and spans
 * into them.
 */
#include "cli/command_line.h"

#include <array>
#include <string_view>

namespace trv {

namespace {

using args::Choice;
using args::Kind;
using args::OptionSpec;
using args::PositionalSpec;
using args::ValueType;
using namespace std::string_view_literals;

// The position of a choice is cast straight to FormatArg, so this table and that enum must keep
// the same order. The same holds for the whitespace, criteria and folder filter tables below.
constexpr std::array kFormatChoices = {Choice{"text", {}}, Choice{"html", {}}};
constexpr std::array kWhitespaceChoices = {Choice{"exact", {}},    Choice{"leading", {}},
                                           Choice{"trailing", {}}, Choice{"both", {}},
                                           Choice{"all", {}},      Choice{"amount", {}}};
// These choices carry help of their own, so the help page lists them one per line instead of in a
// single bracketed list.
constexpr std::array kCriteriaChoices = {
    Choice{"quick", "大小 + 修改时间（2 秒容差）"},
    Choice{"content", "逐字节比较内容"},
    Choice{"rules", "按文本规则比较（只有不重要差异 → ~）"},
};
constexpr std::array kFolderFilterChoices = {Choice{"all", {}}, Choice{"diffs", {}},
                                             Choice{"same", {}}, Choice{"orphans", {}}};

// Named arrays rather than inline lists, because an option keeps only a span: a temporary would be
// gone by the time the parser reads it.
constexpr std::array kNeedsReport = {"report"sv};
constexpr std::array kNeedsIgnoreComments = {"ignore_comments"sv};
constexpr std::array kNeedsImage = {"image"sv};
constexpr std::array kNeedsHex = {"hex"sv};
constexpr std::array kNeedsTable = {"table"sv};
// The parser checks conflicts in both directions, so a pair needs declaring on one side only:
// table names hex and image, hex names image, and image names neither.
constexpr std::array kTableConflicts = {"hex"sv, "image"sv};
constexpr std::array kHexConflicts = {"image"sv};

// Arguments fill these in order, so the required ones come first, and an output can be given only
// after a base.
constexpr std::array kPositionals = {
    PositionalSpec{"left", "LEFT", true, "左侧文件或文件夹"},
    PositionalSpec{"right", "RIGHT", true, "右侧文件或文件夹"},
    PositionalSpec{"base", "BASE", false,
                   "三方合并的基准文件（没有共同祖先时给空文件或 /dev/null）"},
    PositionalSpec{"output", "OUTPUT", false,
                   "三方合并的输出文件（可以还不存在；--report 时忽略）"},
};

// Fields left alone keep the defaults of OptionSpec: no value name, no choices, no default text
// and no links to other options.
OptionSpec flag(std::string_view id, std::string_view name, std::string_view help) {
  OptionSpec o;
  o.id = id;
  o.name = name;
  o.kind = Kind::Flag;
  o.help = help;
  return o;
}

// Covers both single and repeatable options; choices, defaults and links to other options are
// added through with.
OptionSpec value(std::string_view id, std::string_view name, Kind kind, std::string_view value_name,
                 ValueType type, std::string_view help) {
  OptionSpec o;
  o.id = id;
  o.name = name;
  o.kind = kind;
  o.value_name = value_name;
  o.type = type;
  o.help = help;
  return o;
}

// Takes the spec by value and returns the changed copy, so an entry can be completed inside the
// table's initialiser.
template <class T>
OptionSpec with(OptionSpec o, T&& change) {
  change(o);
  return o;
}

// Built on the first call and never changed after, so views of it stay valid for the whole run.
// The size is spelled out: one entry too many fails to compile, while too few would leave blank
// options at the end, so change the count with the list.
const std::array<OptionSpec, 28>& options() {
  static const std::array<OptionSpec, 28> table = {
      flag("no_wait", "no-wait",
           "GUI 模式下不阻塞：App 接受请求后立即退出（对比以 0；合并以 1，合并还没做完）"),
      flag("report", "report", "无头模式：打印差异报告后退出"),
      with(value("format", "format", Kind::Single, "FORMAT", ValueType::Enum,
                 "Report format (HTML supports text and folder comparisons)"),
           [](OptionSpec& o) {
             o.choices = kFormatChoices;
             // The default doesn't bring in the requirement below: running without "--format"
             // needs no "--report", whereas typing "--format=text" does.
             o.default_text = "text";
             o.requires_ids = kNeedsReport;
           }),
      with(value("context", "context", Kind::Single, "CONTEXT", ValueType::U32,
                 "报告中每段差异前后显示的相同行数"),
           [](OptionSpec& o) { o.default_text = "0"; }),
      flag("ignore_case", "ignore-case", "忽略大小写"),
      with(value("whitespace", "whitespace", Kind::Single, "WHITESPACE", ValueType::Enum,
                 "空白处理方式"),
           [](OptionSpec& o) {
             o.choices = kWhitespaceChoices;
             o.default_text = "exact";
           }),
      value("unimportant", "unimportant", Kind::List, "REGEX", ValueType::Text,
            "匹配到的文本视为不重要（可重复）"),
      flag("ignore_blank_lines", "ignore-blank-lines", "插入 / 删除的空行视为不重要"),
      flag("compare_eol", "compare-eol",
           "换行符不同也算差异（CRLF 对 LF、末行有没有最终换行）；报告在这样的行尾标出 [CRLF] / "
           "[LF] / [CR] / [no EOL]"),
      flag("ignore_comments", "ignore-comments",
           "注释是不重要文本：按扩展名 / 文件名 / #! 行识别语言（或用 --syntax "
           "指定），只改了注释不算重要差异"),
      with(value("syntax", "syntax", Kind::Single, "LANGUAGE", ValueType::Text,
                 "两侧都按这种语言认注释（rust、swift、python…；默认按文件识别）"),
           [](OptionSpec& o) { o.requires_ids = kNeedsIgnoreComments; }),
      flag("inline", "inline", "报告中标出行内差异：[-删除-] {+插入+} (~不重要~)"),
      with(flag("table", "table",
                "按表格（CSV / TSV）比较两个文件：列按表头名字对齐，行按顺序或按键列对齐，"
                "逐单元格比较 （--ignore-case、--whitespace、--unimportant 作用于每个单元格）"),
           [](OptionSpec& o) {
             o.requires_ids = kNeedsReport;
             o.conflicts_ids = kTableConflicts;
           }),
      with(flag("hex", "hex",
                "按字节（十六进制）比较两个文件：对齐插入与删除，每行 16 个字节，标出不同的字节"),
           [](OptionSpec& o) {
             o.requires_ids = kNeedsReport;
             o.conflicts_ids = kHexConflicts;
           }),
      with(flag("image", "image",
                "按图片比较两个文件（PNG、JPEG、GIF、BMP、TIFF、WebP…）："
                "左上角对齐逐像素比较，列出差异区域"),
           [](OptionSpec& o) { o.requires_ids = kNeedsReport; }),
      with(value("tolerance", "tolerance", Kind::Single, "N", ValueType::U8,
                 "图片：通道差不超过这个值（0–255）的像素算相同"),
           [](OptionSpec& o) {
             // Stored as text and put through the same 0 to 255 check as a typed value when the
             // option is absent.
             o.default_text = "0";
             o.requires_ids = kNeedsImage;
           }),
      with(flag("by_offset", "by-offset", "十六进制：不对齐，按偏移逐字节比较"),
           [](OptionSpec& o) { o.requires_ids = kNeedsHex; }),
      with(value("delimiter", "delimiter", Kind::Single, "CHAR", ValueType::Text,
                 "表格：分隔符（, ; | 或 tab；默认按内容识别）"),
           [](OptionSpec& o) { o.requires_ids = kNeedsTable; }),
      with(flag("header", "header", "表格：首行是表头（默认自动识别）"),
           [](OptionSpec& o) {
             // Requirements aren't followed in turn, so "--header" asks only for "--table", which
             // must itself be given with "--report".
             o.requires_ids = kNeedsTable;
             // Each of the two names the other, so the later one wins in either order: "--header
             // --no-header" leaves just no_header given, with no error.
             o.overrides_id = "no_header";
           }),
      with(flag("no_header", "no-header", "表格：首行不是表头"),
           [](OptionSpec& o) {
             o.requires_ids = kNeedsTable;
             o.overrides_id = "header";
           }),
      with(value("keys", "key", Kind::List, "COLUMN", ValueType::Text,
                 "表格：键列（表头名字或列号，可重复）：按键匹配行（两侧各按键排序）"),
           [](OptionSpec& o) { o.requires_ids = kNeedsTable; }),
      with(value("ignore_columns", "ignore-column", Kind::List, "COLUMN", ValueType::Text,
                 "表格：忽略的列（表头名字或列号，可重复）：不参与行对齐，差异算不重要"),
           [](OptionSpec& o) { o.requires_ids = kNeedsTable; }),
      with(value("numeric_tolerance", "numeric-tolerance", Kind::Single, "X", ValueType::F64,
                 "表格：两边都是数字时按数值比较，差不超过这个值算不重要（0 = 只认数值相等，如 "
                 "1.0 与 1）"),
           [](OptionSpec& o) { o.requires_ids = kNeedsTable; }),
      with(value("criteria", "criteria", Kind::Single, "CRITERIA", ValueType::Enum,
                 "文件夹报告：比较准则（rules 使用上面的规则参数）"),
           [](OptionSpec& o) {
             o.choices = kCriteriaChoices;
             o.default_text = "quick";
           }),
      with(value("folder_filter", "folder-filter", Kind::Single, "FOLDER_FILTER", ValueType::Enum,
                 "文件夹报告：显示哪些项"),
           [](OptionSpec& o) {
             o.choices = kFolderFilterChoices;
             o.default_text = "diffs";
           }),
      value("exclude", "exclude", Kind::List, "GLOB", ValueType::Text,
            "文件夹报告：排除的 glob（可重复；给出时替换默认的 .git/ node_modules/ "
            ".DS_Store，Windows 上还有 Thumbs.db desktop.ini）"),
      with(flag("show_hidden", "show-hidden", "文件夹报告：包含以 \".\" 开头的隐藏项（默认）"),
           [](OptionSpec& o) { o.overrides_id = "hide_hidden"; }),
      with(flag("hide_hidden", "hide-hidden", "文件夹报告：排除以 \".\" 开头的隐藏项"),
           [](OptionSpec& o) { o.overrides_id = "show_hidden"; }),
  };
  return table;
}

// Gives the readers below an entry for any id, so none of them handles null. The empty one is
// static because a reference to it is returned; otherwise the reference points into matches and is
// valid only as long as that is.
const args::Match& match(const args::Matches& matches, std::string_view id) {
  static const args::Match kAbsent;
  const args::Match* m = matches.option(command(), id);
  return m != nullptr ? *m : kAbsent;
}

// Tests given rather than the values, since a flag stores no value.
bool flag_of(const args::Matches& matches, std::string_view id) { return match(matches, id).given; }

// A default counts as a value here, so nothing comes back only for options that were neither typed
// nor given a default.
std::optional<std::string> single_of(const args::Matches& matches, std::string_view id) {
  const args::Match& m = match(matches, id);
  if (m.values.empty()) return std::nullopt;
  return m.values.front();
}

std::vector<std::string> list_of(const args::Matches& matches, std::string_view id) {
  return match(matches, id).values;
}

// The value of a checked enumeration option as the index of its choice.
template <class E>
E enum_of(const args::Matches& matches, std::string_view id, std::span<const Choice> choices) {
  // The text has already passed the choice check in the parser, so for these options, which all
  // have defaults, an index is found: "rules" in the criteria table gives 2.
  const auto text = single_of(matches, id);
  const auto index = text ? args::choice_index(choices, *text) : std::nullopt;
  return static_cast<E>(index.value_or(0));
}

// Parses the stored text again with the limit the caller passes, which must match the option's
// declared type. Zero is returned for an absent or refused value, and is also the declared default
// of both options read this way.
std::uint64_t unsigned_of(const args::Matches& matches, std::string_view id, std::uint64_t max) {
  const auto text = single_of(matches, id);
  if (!text) return 0;
  const auto parsed = args::parse_unsigned(*text, max);
  const auto* value = std::get_if<std::uint64_t>(&parsed);
  return value != nullptr ? *value : 0;
}

}  // namespace

// One shared instance serves both parsing and reading, which keeps the indices in Matches in step
// with the tables. A local static is set up on first use, so it doesn't depend on initialisation
// order between translation units.
const args::Command& command() {
  static const args::Command cmd{
      .name = "trv",
      .about = "Tarvel Compare command line",
      .version = "1.0.0",
      .positionals = kPositionals,
      .options = options(),
  };
  return cmd;
}

// Expects matches from a successful parse of command(); it reports no errors, and a value that is
// absent or can't be read falls back to an empty or default one.
Cli read_matches(const args::Matches& matches) {
  const args::Command& cmd = command();
  // An omitted optional positional gives nothing, so base and output stay unset instead of
  // becoming empty paths.
  const auto positional = [&](std::string_view id) -> std::optional<std::string> {
    const args::Match* m = matches.positional(cmd, id);
    if (m == nullptr || m->values.empty()) return std::nullopt;
    return m->values.front();
  };
  Cli cli;
  // The fallback only satisfies the type: both are required positionals, so a successful parse has
  // supplied them, and never as empty strings.
  cli.left = positional("left").value_or(std::string());
  cli.right = positional("right").value_or(std::string());
  cli.base = positional("base");
  cli.output = positional("output");
  cli.no_wait = flag_of(matches, "no_wait");
  cli.report = flag_of(matches, "report");
  cli.format = enum_of<FormatArg>(matches, "format", kFormatChoices);
  // The narrowing loses nothing, because the limit passed is the largest 32-bit value; tolerance
  // below does the same with 8 bits.
  cli.context = static_cast<std::uint32_t>(unsigned_of(matches, "context", 0xFFFF'FFFFu));
  cli.ignore_case = flag_of(matches, "ignore_case");
  cli.whitespace = enum_of<WhitespaceArg>(matches, "whitespace", kWhitespaceChoices);
  cli.unimportant = list_of(matches, "unimportant");
  cli.ignore_blank_lines = flag_of(matches, "ignore_blank_lines");
  cli.compare_eol = flag_of(matches, "compare_eol");
  cli.ignore_comments = flag_of(matches, "ignore_comments");
  cli.syntax = single_of(matches, "syntax");
  cli.inline_ = flag_of(matches, "inline");
  cli.table = flag_of(matches, "table");
  cli.hex = flag_of(matches, "hex");
  cli.image = flag_of(matches, "image");
  cli.tolerance = static_cast<std::uint8_t>(unsigned_of(matches, "tolerance", 0xFFu));
  cli.by_offset = flag_of(matches, "by_offset");
  cli.delimiter = single_of(matches, "delimiter");
  cli.header = flag_of(matches, "header");
  cli.no_header = flag_of(matches, "no_header");
  cli.keys = list_of(matches, "keys");
  cli.ignore_columns = list_of(matches, "ignore_columns");
  // The option has no default text, so without it the field keeps the initial value from Cli, and
  // an explicit "0" remains a value that was asked for.
  if (const auto text = single_of(matches, "numeric_tolerance")) {
    const auto parsed = args::parse_double(*text);
    if (const auto* v = std::get_if<double>(&parsed)) cli.numeric_tolerance = *v;
  }
  cli.criteria = enum_of<CriteriaArg>(matches, "criteria", kCriteriaChoices);
  cli.folder_filter = enum_of<FolderFilterArg>(matches, "folder_filter", kFolderFilterChoices);
  cli.exclude = list_of(matches, "exclude");
  // Both hidden-file flags are copied as typed. At most one is true, since each cancels the other,
  // and both are false when neither is given, so the default is left to the code that uses Cli.
  cli.show_hidden = flag_of(matches, "show_hidden");
  cli.hide_hidden = flag_of(matches, "hide_hidden");
  return cli;
}

std::variant<Cli, args::Exit> parse_command_line(std::span<const std::string> args) {
  auto parsed = args::parse(command(), args);
  // Help, version and usage errors leave by the same route; printing the text and ending the
  // process with the code is left to the caller.
  if (auto* exit = std::get_if<args::Exit>(&parsed)) return std::move(*exit);
  return read_matches(std::get<args::Matches>(parsed));
}

}  // namespace trv
