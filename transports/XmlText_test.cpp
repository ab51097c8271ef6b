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

TEST(XmlDom, PrefixesAttributesAndLenientInput) {
  IXMLDomDocument document;
  document.loadXML("<D:href  a=\"1 2\" b=3 flag q=\"say \"\"hi\"\"\" >/x</D:href></extra></D:y>");
  IXMLDomNode* href = document.documentElement();
  ASSERT_NE(href, nullptr);
  EXPECT_EQ(href->NodeName, "href");
  EXPECT_EQ(href->Prefix, "D:");
  EXPECT_EQ(href->text(), "/x");
  EXPECT_EQ(href->AttributeText, " a=\"1 2\" b=3 flag q=\"say \"\"hi\"\"\"");
  const TIEDXMLAttributes& attributes = href->attributes();
  ASSERT_EQ(attributes.length(), 4);
  EXPECT_EQ(attributes.Name(0), "a");
  EXPECT_EQ(attributes.Value(0), "1 2");
  EXPECT_EQ(attributes.ValueOf("b"), "3");
  EXPECT_EQ(attributes.Name(2), "flag");
  EXPECT_EQ(attributes.Value(2), "");
  EXPECT_EQ(attributes.ValueOf("q"), "say \"hi\"");

  // Reloading forgets the old tree; text without tags gives an empty root.
  document.loadXML("just text <unclosed");
  EXPECT_EQ(document.documentElement(), nullptr);
  document.loadXML("");
  EXPECT_TRUE(document.Loaded());
}

}  // namespace
}  // namespace transports
