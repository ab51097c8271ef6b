// The web text helpers and the small XML reader, on the texts web servers send.
#include <gtest/gtest.h>

#include <string>

#include "transports/XmlDom.h"
#include "transports/XmlText.h"

namespace transports {
namespace {

struct TextCase {
  std::string in;
  char stop;
  std::string out;
};

TEST(XmlText, EncodeUrlBytesEscapesWhatAUrlPathCannotHoldUpToTheStopCharacter) {
  const TextCase cases[] = {
      {"a b+c?d e", '?', "a%20b%2Bc?d e"},         {"a b+c?d e", 0, "a%20b%2Bc?d%20e"},
      {"/x#y%z&*<>", 0, "/x%23y%25z%26%2A%3C%3E"}, {"/keep:=;/", 0, "/keep:=;/"},
      {"\x01\x7f\xc3\xa4", 0, "%01\x7f%C3%A4"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(EncodeUrlBytes(c.in, c.stop), c.out) << c.in;
}

TEST(XmlText, DecodeHtmlTextReplacesEntitiesTrimsAndDecodesEscapes) {
  const TextCase cases[] = {
      {"%41%zz", 0, "A "},     {" \t&quot;a&amp;amp;b&lt;&gt;&apos;&nbsp;\r\n", 0, "\"a&b<>'"},
      {"%2F%00x", 0, "/%00x"}, {"a%20b?c%20d", '?', "a b?c%20d"},
      {"tail%4", 0, "tail%4"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(DecodeHtmlText(c.in, c.stop), c.out) << c.in;
}

// One pass from the left: an entity that a replacement forms is not decoded again, so a
// doubled escape keeps one level.
TEST(XmlText, DecodeEntitiesReplacesReferencesAndKnownEntitiesInOnePass) {
  const TextCase cases[] = {
      {"&#x41;&#66;&foo;", 0, "AB&foo;"},
      {"x &amp; y", 0, "x & y"},
      {"x &amp;amp; y", 0, "x &amp; y"},
      {"&#zz; &#321;", 0, "  A"},
      {"&#65 b&", 0, "A b&"},
      {"  &lt;a&gt;&quot;&apos;&nbsp;  ", 0, "<a>\"' "},
  };
  for (const TextCase& c : cases) EXPECT_EQ(DecodeEntities(c.in), c.out) << c.in;
}

TEST(XmlText, TrimCharsTakesTheSetOffBothEnds) {
  EXPECT_EQ(TrimChars("--a-b--", "-"), "a-b");
  EXPECT_EQ(TrimChars("----", "-"), "");
}

TEST(XmlDom, ADocumentBecomesATreeUnderTheDeclaration) {
  IXMLDomDocument document;
  document.loadXML(
      "<?xml version=\"1.0\"?>\n<a>\n  <b>x &amp; y</b>\n  <c/>\n  <!-- note -->\n</a>");
  ASSERT_TRUE(document.Loaded());
  IXMLDomNode* declaration = document.documentElement();
  ASSERT_NE(declaration, nullptr);
  EXPECT_EQ(declaration->nodeName(), "?xml");
  IXMLDomNode* a = declaration->nextSibling();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->nodeName(), "a");
  ASSERT_NE(a->childNodes(), nullptr);
  ASSERT_EQ(a->childNodes()->length(), 2);
  EXPECT_EQ(a->firstChild()->nodeName(), "b");
  EXPECT_EQ(a->firstChild()->text(), "x & y");
  EXPECT_EQ(a->firstChild()->nextSibling()->nodeName(), "c");
  EXPECT_EQ(a->firstChild()->nextSibling()->childNodes(), nullptr);
  EXPECT_EQ(a->parentNode(), &document.Root());
}

// A tag's text becomes a node as the servers' tags always did: the prefix split off, the
// attribute text kept and split at blanks outside double quotes.
TEST(XmlDom, PrefixesAndAttributesOfATag) {
  IXMLDomNode root;
  IXMLDomNode& href = root.AddChildFromTag("<D:href  a=\"1 2\" b=3 flag q=\"say \"\"hi\"\"\" >");
  EXPECT_EQ(href.NodeName, "href");
  EXPECT_EQ(href.Prefix, "D:");
  EXPECT_EQ(href.AttributeText, " a=\"1 2\" b=3 flag q=\"say \"\"hi\"\"\"");
  const TIEDXMLAttributes& attributes = href.attributes();
  ASSERT_EQ(attributes.length(), 4);
  EXPECT_EQ(attributes.Name(0), "a");
  EXPECT_EQ(attributes.Value(0), "1 2");
  EXPECT_EQ(attributes.ValueOf("b"), "3");
  EXPECT_EQ(attributes.Name(2), "flag");
  EXPECT_EQ(attributes.Value(2), "");
  EXPECT_EQ(attributes.ValueOf("q"), "say \"hi\"");

  // A document's tags keep their values whichever quotes they came in.
  IXMLDomDocument document;
  ASSERT_TRUE(document.loadXML("<D:href xmlns:D='DAV:' q='say \"hi\"'>/x</D:href>"));
  IXMLDomNode* loaded = document.documentElement();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Prefix, "D:");
  EXPECT_EQ(loaded->text(), "/x");
  EXPECT_EQ(loaded->attributes().ValueOf("xmlns:D"), "DAV:");
  EXPECT_EQ(loaded->attributes().ValueOf("q"), "say \"hi\"");
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

// What a server's answer may not do: each loads as an empty tree with the reason, and what
// it may do reads as it means.
TEST(XmlDom, HostileAndBrokenDocumentsFailWithTheirReason) {
  struct Case {
    const char* name;
    std::string text;
    TXmlLimits limits;
    // The reason of a failure, or the text of the first element.
    const char* expected;
    bool loads = false;
  };
  const Case cases[] = {
      {"200,000 levels deep", Nested(200000), {}, "nests elements deeper than 256 levels"},
      {"256 levels deep", Nested(256), {}, "", true},
      {"entity bomb",
       "<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<a>&b;</a>",
       {},
       "declares the entity \"a\"; entities are not accepted"},
      {"external entity",
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
       {},
       "declares the entity \"e\""},
      {"entity of an external definition",
       "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a>&e;</a>",
       {},
       "refers to the entity \"e\", which it does not declare"},
      {"CDATA", "<a> <![CDATA[<b>&amp;</b>]]> </a>", {}, "<b>&amp;</b>", true},
      {"character references", "<a>x &amp;amp; &#x41;</a>", {}, "x &amp; A", true},
      {"mismatched tags", "<a><b></a>", {}, "mismatched tag at line 1"},
      {"text without tags", "just text <unclosed", {}, "syntax error at line 1"},
      {"answer cut short", "<a><b>text", {}, "no element found"},
      {"too long", "<a>0123456789</a>", {.maxBytes = 16}, "longer than 16 bytes"},
      {"too many elements", "<a><b/><b/><b/></a>", {.maxNodes = 3}, "more than 3 elements"},
  };
  for (const Case& c : cases) {
    IXMLDomDocument document(c.limits);
    EXPECT_EQ(document.loadXML(c.text), c.loads) << c.name;
    EXPECT_TRUE(document.Loaded()) << c.name;
    if (c.loads) {
      EXPECT_EQ(document.parseError().errorCode(), 0) << c.name;
      ASSERT_NE(document.documentElement(), nullptr) << c.name;
      EXPECT_EQ(document.documentElement()->text(), c.expected) << c.name;
    } else {
      EXPECT_NE(document.parseError().errorCode(), 0) << c.name;
      EXPECT_NE(document.parseError().reason().find(c.expected), std::string::npos)
          << c.name << ": " << document.parseError().reason();
      EXPECT_EQ(document.documentElement(), nullptr) << c.name;
    }
  }
  // An empty answer is an empty tree, and a new text replaces the old tree.
  IXMLDomDocument document;
  EXPECT_TRUE(document.loadXML("<a/>"));
  EXPECT_TRUE(document.loadXML(""));
  EXPECT_EQ(document.documentElement(), nullptr);
}

}  // namespace
}  // namespace transports
