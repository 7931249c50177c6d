/*
 * Checks the JSON layer in both directions. Document parses text into values that know their line
 * and column, ObjectReader fills records from those values, and Writer turns records back into
 * text or into a Dynamic. Sample and Strict are the test records: their read functions describe
 * the fields to ObjectReader, and parse_as and from_dynamic go through them. Expected errors are
 * compared as whole texts, so wording and position are both fixed. Where possible the library's
 * own parser and printer serve as the reference.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/document.h"
#include "json/read.h"
#include "json/writer.h"

namespace quorvel::json {
namespace {

enum class Colour : std::uint8_t { Red, Green, Blue };
enum class Shape : std::uint8_t { Round, Square };

}  // namespace

// The unnamed namespace is closed for these two, because a template can be specialised only in a
// namespace that encloses it.
template <>
struct Enum<Colour> {
  static constexpr std::string_view type = "Colour";
  // The order must follow the enumerators, since a name stands for the value at its index: Green
  // is 1 in both lists.
  static constexpr std::array<std::string_view, 3> names = {"Red", "Green", "Blue"};
  // Lets {"Blue": null} stand for "Blue". Shape lacks this line, and a map is refused there as the
  // wrong type.
  static constexpr bool one_key_form = true;
};

template <>
struct Enum<Shape> {
  static constexpr std::string_view type = "Shape";
  static constexpr std::array<std::string_view, 2> names = {"round", "square"};
};

namespace {

// A record with a field of every kind the readers serve.
struct Sample {
  std::string name;
  std::uint64_t count = 0;
  std::optional<std::int64_t> at;
  bool flag = false;
  std::vector<std::string> tags;
  Colour colour = Colour::Red;
  std::optional<Shape> shape;
  std::uint8_t small = 0;
  bool operator==(const Sample&) const = default;
};

Result<> read(Value value, Sample& out) {
  // Fields absent from the input are left alone by the reader, so clearing first gives them their
  // defaults and removes what the caller had in the record.
  out = Sample{};
  // The order of the calls is also the order of the elements when the record is written as an
  // array, which positional allows. Moving a line changes the meaning of such input.
  return ObjectReader("Sample")
      .required("name", out.name)
      .required("count", out.count)
      .optional("at", out.at)
      .optional("flag", out.flag)
      .optional("tags", out.tags)
      .optional("colour", out.colour)
      .optional("shape", out.shape)
      .optional("small", out.small)
      .positional()
      .read_from(value);
}

struct Strict {
  std::string id;
  bool operator==(const Strict&) const = default;
};

Result<> read(Value value, Strict& out) {
  out = Strict{};
  // Without positional an array is refused, even one with the right single element.
  return ObjectReader("Strict").required("id", out.id).refuse_unknown().read_from(value);
}

std::string error_of(const std::string& text) {
  auto read = parse_as<Sample>(text);
  return read ? std::string("ok") : read.error().text();
}

// One text covers the limits of the number kinds. 18446744073709551615 is the largest unsigned
// value, the next integer becomes Fractional, and -0 is Signed though it prints as 0.
TEST(Document, KeepsMemberOrderRepeatsAndNumberKinds) {
  auto document = Document::parse(R"({"b": 1, "a": -2, "b": 2.5, "c": [18446744073709551615,
    18446744073709551616, -0, "x"]})");
  ASSERT_TRUE(document) << document.error().text();
  const Value root = document->root();
  std::vector<std::string> keys;
  for (const Member member : root.members())
    keys.emplace_back(member.key().string());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", "c"}));
  EXPECT_EQ(root.size(), 4u);
  // find returns the first of the repeated members, the integer 1, while the dynamic copy below
  // ends up with the last, 2.5.
  EXPECT_EQ(root.find("b")->kind(), Kind::Unsigned);
  EXPECT_EQ(root.find("a")->kind(), Kind::Signed);
  EXPECT_EQ(root.find("a")->signed_integer(), -2);

  std::vector<Kind> kinds;
  for (const Value element : root.find("c")->elements())
    kinds.push_back(element.kind());
  EXPECT_EQ(kinds,
            (std::vector<Kind>{Kind::Unsigned, Kind::Fractional, Kind::Signed, Kind::String}));
  // A repeated key keeps its last value, in its first place, in a dynamic copy.
  EXPECT_EQ(root.to_dynamic().dump(),
            R"({"b":2.5,"a":-2,"c":[18446744073709551615,1.8446744073709552e+19,0,"x"]})");
}

TEST(Document, PositionsCountLinesAndCharacters) {
  auto document = Document::parse("{\n  \"é\": [1, {\"k\":\n  true}],\n\t\"n\":null}");
  ASSERT_TRUE(document);
  const Value root = document->root();
  EXPECT_EQ(root.position(), (Position{1, 1}));
  EXPECT_EQ(root.end_position(), (Position{4, 10}));
  const Value array = *root.find("é");
  EXPECT_EQ(array.position(), (Position{2, 8}));
  auto elements = array.elements().begin();
  EXPECT_EQ((*elements).position(), (Position{2, 9}));
  const Value object = *++elements;
  EXPECT_EQ(object.position(), (Position{2, 12}));
  EXPECT_EQ(object.find("k")->position(), (Position{3, 3}));
  EXPECT_EQ(object.end_position(), (Position{3, 7}));
  const Member last = *std::next(root.members().begin());
  EXPECT_EQ(last.key().position(), (Position{4, 2}));
  EXPECT_EQ(last.value().position(), (Position{4, 6}));
  EXPECT_EQ(last.value().error("bad").text(), "bad at line 4 column 6");
}

// Closing brackets are found again from the last child when an error points at them.
TEST(Document, ClosingPositions) {
  // The third case has a brace inside a string at column 11; the search must step over the whole
  // string, escaped quote included, to reach the real one at column 13.
  const std::vector<std::pair<std::string, Position>> cases = {
      {"[]", {1, 2}},
      {"{ \n }", {2, 2}},
      {R"({"a": "x\"}"})", {1, 13}},
      {R"([1, 2.5e3 ])", {1, 11}},
      {R"({"a": {"b": [1, {}]} })", {1, 22}},
      {R"([[true],null])", {1, 13}},
  };
  for (const auto& [text, at] : cases) {
    auto document = Document::parse(text);
    ASSERT_TRUE(document) << text;
    EXPECT_EQ(document->root().end_position(), at) << text;
  }
}

TEST(Document, SyntaxErrorsAndNestingLimit) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An input that ends too early is reported one column past its last character, as in column 4
  // for three characters. A lone leading surrogate shows itself only by what follows its escape,
  // column 9, while a lone trailing one is known at its last digit, column 8.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
      {"{\"a\"\n 1}", "expected `:` at line 2 column 2"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"[1, 2,]", "trailing comma at line 1 column 7"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\": 1 \"b\"}", "expected `,` or `}` at line 1 column 9"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"[\"a", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\": [", "EOF while parsing a value at line 1 column 8"},
      {"[\"\xff\"]", "invalid UTF-8 in string at line 1 column 3"},
      {"[\"\xed\xa0\x80\"]", "invalid UTF-8 in string at line 1 column 3"},
      {"[\"a\tb\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 4"},
      {R"(["\x"])", "invalid escape at line 1 column 4"},
      {R"(["\ud800"])", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"(["\udc00"])", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e400]", "number out of range at line 1 column 2"},
      {"[tru]", "expected value at line 1 column 5"},
      {"[NaN]", "expected value at line 1 column 2"},
      {std::string(129, '[') + std::string(129, ']'),
       "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    auto document = Document::parse(c.text);
    ASSERT_FALSE(document) << c.text;
    EXPECT_EQ(document.error().text(), c.error) << c.text;
  }
  // 128 levels are the most allowed; the case above fails at the 129th bracket.
  EXPECT_TRUE(Document::parse(std::string(128, '[') + std::string(128, ']')));
  // Readers of other programs' output may take a lone half as U+FFFD instead.
  auto lenient = Document::parse(R"(["\ud800", "\udc00x", "\ud800\u0041", "\ud83d\ude00"])",
                                 LoneSurrogates::Replace);
  ASSERT_TRUE(lenient) << lenient.error().text();
  // In the third string just the first half is replaced and the escape after it is still read as
  // A, while a proper pair stays one character. The literal is split before that A because C++
  // would otherwise read it as another hex digit.
  EXPECT_EQ(lenient->root().to_dynamic().dump(),
            "[\"\xef\xbf\xbd\",\"\xef\xbf\xbdx\",\"\xef\xbf\xbd"
            "A\",\"\xf0\x9f\x98\x80\"]");
}

// The library's parser is the reference for what strict JSON is.
TEST(Document, AcceptsWhatTheLibraryAccepts) {
  // Good and bad texts are mixed without a mark, since the library decides which is which. A new
  // text can be added without stating the expected result.
  const std::vector<std::string> texts = {
      "0",
      "-0",
      "[-0.0e-0]",
      "1E+2",
      "[1e-400]",
      "123456789012345678901234567890",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551616",
      " \t\r\n[ ] ",
      "{}",
      "{\"\":\"\"}",
      R"(["\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00"])",
      "[\"é€😀\"]",
      "\xEF\xBB\xBF{}",
      "\"long string with no escapes at all, more than eight\"",
      "[true,false,null]",
      "{\"a\":{\"a\":{\"a\":[[[]]]}}}",
      "[1,]",
      "[,1]",
      "{,}",
      "{\"a\"}",
      "{\"a\":}",
      "01",
      "1.",
      ".5",
      "+1",
      "1e",
      "1e+",
      "-",
      "--1",
      "0x10",
      "[\"\\u12\"]",
      "[\"\\U0041\"]",
      "'a'",
      "[\"\x01\"]",
      "[\"\x7f\"]",
      "[\"\xc0\xaf\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xe2\x82\"]",
      "nul",
      "truex",
      "[] []",
      "/* c */ 1",
      "[1] // c",
      "\"\\ud83d\\u0041\"",
  };
  for (const auto& text : texts) {
    auto ours = Document::parse(text);
    // Both must agree before the values are compared, so Dynamic::parse below is not given a text
    // that it refuses.
    ASSERT_EQ(ours.has_value(), Dynamic::accept(text)) << text;
    if (ours) {
      EXPECT_EQ(ours->root().to_dynamic(), Dynamic::parse(text)) << text;
    }
  }
}

TEST(Document, TakesOverDynamicValuesWithoutPositions) {
  Dynamic value = {{"z", 1}, {"a", {-1, 2.5, nullptr, "s"}}};
  const auto document = Document::from(value);
  EXPECT_EQ(document.root().to_dynamic(), value);
  EXPECT_EQ(document.root().find("a")->elements().begin().operator*().kind(), Kind::Signed);
  // A value that was not parsed from text has no position, and the error below therefore ends
  // without a line and column.
  EXPECT_FALSE(document.root().position());
  auto read = from_dynamic<Strict>(Dynamic{{"id", 5}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "invalid type: integer `5`, expected a string");
}

TEST(ObjectReader, ReadsFieldsDefaultsAndPositionalForm) {
  // Members may come in any order, the unknown "extra" is skipped with its contents, and a null
  // "at" reads as absent.
  auto read = parse_as<Sample>(
      R"({"extra": {"deep": [1]}, "count": 3, "name": "n", "tags": ["a"], "colour": {"Blue": null},
          "shape": "square", "at": null})");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, (Sample{"n", 3, std::nullopt, false, {"a"}, Colour::Blue, Shape::Square, 0}));

  // Four elements are enough, because the fields after them are optional and take their defaults.
  auto positional = parse_as<Sample>(R"(["n", 7, -5, true])");
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(*positional, (Sample{"n", 7, -5, true, {}, Colour::Red, std::nullopt, 0}));
}

TEST(ObjectReader, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A missing field is reported at the closing bracket, a repeated one at its second key, a bad
  // value at the value itself. 1.0 is a wrong type for a count, whereas -1 is an integer out of
  // range and so a wrong value; 9223372036854775808 and 256 are each one above what their field
  // can hold. An array of one is too short for the two required fields, and a ninth element is
  // reported where it stands.
  const std::vector<Case> cases = {
      {R"({"name": "a", "count": 1, "name": "b"})", "duplicate field `name` at line 1 column 27"},
      {R"({"count": 1})", "missing field `name` at line 1 column 12"},
      {"{\n}", "missing field `name` at line 2 column 1"},
      {R"({"name": null, "count": 1})",
       "invalid type: null, expected a string at line 1 column 10"},
      {R"({"name": "a", "count": 1.0})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 24"},
      {R"({"name": "a", "count": -1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 24"},
      {R"({"name": "a", "count": 1, "at": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33"},
      {R"({"name": "a", "count": 1, "small": 256})",
       "invalid value: integer `256`, expected u8 at line 1 column 36"},
      {R"({"name": "a", "count": 1, "flag": 1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 35"},
      {R"({"name": "a", "count": 1, "tags": "x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 35"},
      {R"({"name": "a", "count": 1, "tags": [true]})",
       "invalid type: boolean `true`, expected a string at line 1 column 36"},
      {R"({"name": "a", "count": 1, "colour": "red"})",
       "unknown variant `red`, expected one of `Red`, `Green`, `Blue` at line 1 column 37"},
      {R"({"name": "a", "count": 1, "colour": {"Red": null, "Blue": null}})",
       "invalid value: map, expected map with a single key at line 1 column 37"},
      {R"({"name": "a", "count": 1, "colour": {"Red": true}})",
       "invalid type: boolean `true`, expected unit variant at line 1 column 45"},
      {R"({"name": "a", "count": 1, "colour": 2})",
       "invalid type: integer `2`, expected enum Colour at line 1 column 37"},
      {R"({"name": "a", "count": 1, "shape": {"round": null}})",
       "invalid type: map, expected enum Shape at line 1 column 36"},
      {R"({"name": "a", "count": 1, "shape": "Round"})",
       "unknown variant `Round`, expected `round` or `square` at line 1 column 36"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 8 elements at line 1 column 5"},
      {R"(["a", 1, null, false, [], "Red", null, 0, 9])",
       "invalid length 9, expected fewer elements in array at line 1 column 43"},
      {R"("a")", "invalid type: string \"a\", expected struct Sample at line 1 column 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(ObjectReader, UnknownMembersRefusedOrKept) {
  auto strict = parse_as<Strict>(R"({"id": "a", "other": 1})");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().text(), "unknown field `other`, expected `id` at line 1 column 13");
  EXPECT_EQ(parse_as<Strict>("[\"a\"]").error().text(),
            "invalid type: sequence, expected struct Strict at line 1 column 1");

  // Left-over members are handed on in document order and read later by another record.
  auto document = Document::parse(R"({"id": "x", "name": "n", "z": 1, "count": 2, "name": "m"})");
  ASSERT_TRUE(document);
  // Four members remain after "id" is taken, and both "name" members are among them: keeping
  // unknown members neither merges nor refuses repeats.
  std::vector<Member> rest;
  Strict own;
  ASSERT_TRUE(
      ObjectReader("Strict").required("id", own.id).keep_unknown(rest).read_from(document->root()));
  ASSERT_EQ(rest.size(), 4u);
  Sample sample;
  auto read = ObjectReader("Sample")
                  .required("name", sample.name)
                  .required("count", sample.count)
                  .read_from(rest, document->root());
  // The second reader finds the repeat in the left-over members, and column 46 is still its place
  // in the original text.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "duplicate field `name` at line 1 column 46");
}

TEST(ObjectReader, CustomFieldReaders) {
  std::string seen;
  auto document = Document::parse(R"({"v": [1, 2]})");
  ASSERT_TRUE(document);
  // The reader for "w" would fail if it were called, so success shows that an absent optional
  // member does not reach its reader.
  auto read = ObjectReader("Custom")
                  .required_with("v",
                                 [&seen](Value value) -> Result<> {
                                   seen = std::to_string(value.size());
                                   return {};
                                 })
                  .optional_with("w", [](Value) -> Result<> { return fail("never"); })
                  .read_from(document->root());
  EXPECT_TRUE(read);
  EXPECT_EQ(seen, "2");
}

TEST(ObjectReader, MapsKeepTheLaterOfRepeatedKeys) {
  // Blue is first 1 and then 3, and 3 stays. A repeated field of a record is an error instead.
  auto read = parse_as<std::map<Colour, std::uint32_t>>(R"({"Blue": 1, "Red": 2, "Blue": 3})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::map<Colour, std::uint32_t>{{Colour::Red, 2}, {Colour::Blue, 3}}));
  using Counts = std::map<Colour, std::uint32_t>;
  EXPECT_EQ(parse_as<Counts>(R"({"Pink": 1})").error().text(),
            "unknown variant `Pink`, expected one of `Red`, `Green`, `Blue` at line 1 column 2");
}

TEST(ObjectReader, NumberKeysSetsAndUniqueKeys) {
  using Ids = std::map<std::uint64_t, std::string>;
  // The keys are ordered as numbers, so 2 is written before 10, although as text "10" would come
  // first.
  auto ids = parse_as<Ids>(R"({"10": "a", "2": "b"})");
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, (Ids{{2, "b"}, {10, "a"}}));
  EXPECT_EQ(to_text(*ids, Style::Compact), R"({"2":"b","10":"a"})");
  // A key must be plain digits within range: empty, signed, with trailing letters, and one above
  // the largest u64 are refused. In the format string the outer braces are doubled to stand for
  // themselves.
  for (const char* key : {"", "-1", "+1", "1x", "18446744073709551616"}) {
    auto bad = parse_as<Ids>(fmt::format(R"({{"{}": ""}})", key));
    ASSERT_FALSE(bad) << key;
    EXPECT_EQ(bad.error().text(),
              fmt::format("invalid type: string \"{}\", expected u64 at line 1 column 2", key));
  }

  Document repeated = *Document::parse(R"({"1": "a", "1": "b"})");
  Ids unique;
  // The strict counterpart of the plain map reader: the same repeat that is otherwise overwritten
  // is refused at its second key.
  auto refused = read_unique_keys(repeated.root(), unique);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "duplicate field `1` at line 1 column 12");

  // The repeated Blue collapses without an error, and the set is written in enumerator order, not
  // in the order it was read.
  auto colours = parse_as<std::set<Colour>>(R"(["Blue", "Red", "Blue"])");
  ASSERT_TRUE(colours);
  EXPECT_EQ(*colours, (std::set{Colour::Red, Colour::Blue}));
  EXPECT_EQ(to_text(*colours, Style::Compact), R"(["Red","Blue"])");
}

// flag, shape and small are not written. The nested part is there for the empty containers, and
// each key has to be followed by exactly one value before the next.
void write(Writer& out, const Sample& sample) {
  out.begin_object();
  out.member("name", sample.name);
  out.member("count", sample.count);
  out.member("at", sample.at);
  out.member("tags", sample.tags);
  out.member("colour", sample.colour);
  out.key("nested");
  out.begin_object();
  out.key("empty_list");
  out.begin_array();
  out.end_array();
  out.key("empty_map");
  out.begin_object();
  out.end_object();
  out.end_object();
  out.end_object();
}

TEST(Writer, PrettyAndCompactTextMatchTheUsualLayout) {
  const Sample sample{"n", 2, -5, false, {"a", "b"}, Colour::Green, std::nullopt, 0};
  auto pretty = to_text(sample, Style::Pretty);
  ASSERT_TRUE(pretty);
  // Two spaces for each level, and an empty array or object stays on one line even in the pretty
  // style.
  EXPECT_EQ(*pretty, R"({
  "name": "n",
  "count": 2,
  "at": -5,
  "tags": [
    "a",
    "b"
  ],
  "colour": "Green",
  "nested": {
    "empty_list": [],
    "empty_map": {}
  }
})");
  auto compact = to_text(sample, Style::Compact);
  ASSERT_TRUE(compact);
  EXPECT_EQ(*compact, R"({"name":"n","count":2,"at":-5,"tags":["a","b"],"colour":"Green",)"
                      R"("nested":{"empty_list":[],"empty_map":{}}})");
  // The same layout as the library's own printer, for a value of every kind.
  const auto value = Dynamic::parse(
      R"({"a":[1,-2,2.5,1e300,1.7e12,1e15,999999999999999.0,0.0001,1e-5,-0.0,true,null,)"
      R"("\u0001\"\\\n/é"],"b":{"c":{},"d":[]},"e":0.1})");
  // The numbers lie around the points where a printer changes between plain and exponent form,
  // such as 1e15 next to 999999999999999.0 and 0.0001 next to 1e-5. Both styles must choose as the
  // library does.
  Writer out(Style::Pretty);
  out.dynamic(value);
  EXPECT_EQ(*std::move(out).text(), value.dump(2));
  Writer flat(Style::Compact);
  flat.dynamic(value);
  EXPECT_EQ(*std::move(flat).text(), value.dump());
}

TEST(Writer, StringsAndPaths) {
  Writer out(Style::Compact);
  out.begin_array();
  // \xff gives one replacement and the cut-off sequence \xe2\x82 gives two, one for each byte. A
  // U+FFFD that is already in the input is valid and passes unchanged.
  out.string("tab\t bell\x07 bad\xff end \xe2\x82");
  out.string("\xef\xbf\xbd ok é");
  out.end_array();
  // Malformed bytes become one U+FFFD each.
  EXPECT_EQ(*std::move(out).text(),
            "[\"tab\\t bell\\u0007 bad\xef\xbf\xbd end \xef\xbf\xbd\xef\xbf\xbd\","
            "\"\xef\xbf\xbd ok é\"]");

  Writer paths(Style::Pretty);
  paths.begin_array();
  paths.path("/tmp/é");
  // A path is refused where a string would be repaired, since a replaced byte would name a
  // different file. The calls go on as usual and the error comes out of text, so its result has to
  // be checked.
  paths.path(std::string("/tmp/\xff"));
  paths.end_array();
  auto text = std::move(paths).text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
}

TEST(Writer, BuildsDynamicValuesInDeclaredOrder) {
  const Sample sample{"n", 2, std::nullopt, false, {}, Colour::Blue, std::nullopt, 0};
  // This goes through the same write function as the text does. The empty "at" comes out as null
  // and is not left out.
  auto value = to_dynamic(sample);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"name":"n","count":2,"at":null,"tags":[],"colour":"Blue",)"
                           R"("nested":{"empty_list":[],"empty_map":{}}})");

  Writer out = Writer::for_dynamic();
  out.begin_object();
  out.member("b", 1);
  out.member("a", 2);
  out.member("b", 3);
  out.end_object();
  // As in a dynamic copy of a document, the repeated key keeps its first place and takes the last
  // value.
  EXPECT_EQ(std::move(out).value()->dump(), R"({"b":3,"a":2})");
}

}  // namespace
}  // namespace quorvel::json
