// The small XML reader over expat.
#include "transports/XmlDom.h"

#include <expat.h>

#include <algorithm>
#include <new>

#include "base/TextHelpers.h"
#include "transports/XmlText.h"

namespace transports {
namespace {

// A quoted value without its quotes; a doubled quote inside stands for one.
std::string Unquoted(std::string_view value) {
  // A single quote character is too short to be a quoted value and is returned as it is.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string result;
  const std::string_view inner = value.substr(1, value.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    result += inner[i];
    // Skips the second quote of a pair: "a""b" in quotes gives a"b.
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return result;
}

// The pieces of an attribute text cut at blanks outside double quotes.
std::vector<std::string_view> AttributePieces(std::string_view text) {
  // A piece ends only at a blank, so text after the last blank is not returned; callers end the
  // text with one. The pieces are views into `text`, which must outlive them.
  std::vector<std::string_view> pieces;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A doubled quote switches the state twice and so leaves a quoted value open.
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ' ' && !quoted) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

}  // namespace

// An index outside the list gives null rather than an error, which lets firstChild ask an empty
// list for item 0.
IXMLDomNode* IXMLDomNodeList::item(int index) const {
  return index >= 0 && index < length() ? nodes_[std::size_t(index)].get() : nullptr;
}

IXMLDomNode& IXMLDomNodeList::Append(std::unique_ptr<IXMLDomNode> node) {
  nodes_.push_back(std::move(node));
  return *nodes_.back();
}

TIEDXMLAttributes::TIEDXMLAttributes(std::string_view attributeText) {
  // The added blank closes the last piece. Blanks in a row give empty pieces, which are skipped
  // below for their empty name.
  const std::string text = std::string(attributeText) + " ";
  for (std::string_view piece : AttributePieces(text)) {
    // Without "=" the whole piece is the name and its value is empty.
    const std::size_t equals = piece.find('=');
    std::string name = TrimChars(piece.substr(0, equals), kWebBlanks);
    if (name.empty()) continue;
    items_.emplace_back(std::move(name), equals == std::string_view::npos
                                             ? std::string()
                                             : Unquoted(piece.substr(equals + 1)));
  }
}

// Names are compared with their case, the first of two equal names wins, and a missing attribute
// looks the same as an empty one.
std::string TIEDXMLAttributes::ValueOf(std::string_view name) const {
  const auto found = std::find_if(items_.begin(), items_.end(),
                                  [&](const auto& item) { return item.first == name; });
  return found == items_.end() ? std::string() : found->second;
}

// Splits a tag's text into its parts: <D:href a="1"> gives Prefix "D:" with its colon, NodeName
// "href" and AttributeText with one leading blank. For "<?xml ...?>" only the closing "?" is
// removed, so the name is "?xml".
std::unique_ptr<IXMLDomNode> IXMLDomNode::FromTag(std::string_view tag) {
  if (tag.starts_with('<')) tag.remove_prefix(1);
  // The ">" has to go first, because the "/" or "?" of a closed tag stands before it.
  if (tag.ends_with('>')) tag.remove_suffix(1);
  if (tag.ends_with('/') || tag.ends_with('?')) tag.remove_suffix(1);
  auto node = std::make_unique<IXMLDomNode>();
  const std::size_t blank = tag.find(' ');
  const std::string_view name = tag.substr(0, blank);
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    node->NodeName = std::string(name);
  } else {
    node->Prefix = std::string(name.substr(0, colon + 1));
    node->NodeName = std::string(name.substr(colon + 1));
  }
  if (blank != std::string_view::npos) {
    const std::string attributes = TrimChars(tag.substr(blank + 1), kWebBlanks);
    if (!attributes.empty()) node->AttributeText = " " + attributes;
  }
  return node;
}

IXMLDomNode* IXMLDomNode::firstChild() const {
  return children_ ? children_->item(0) : nullptr;
}

// Searches the parent's list from its start, so the cost of a step grows with the node's place. A
// node without a parent and the last child both give null.
IXMLDomNode* IXMLDomNode::nextSibling() const {
  if (!parent_ || !parent_->children_) return nullptr;
  const IXMLDomNodeList& siblings = *parent_->children_;
  for (int i = 0; i + 1 < siblings.length(); ++i) {
    if (siblings.item(i) == this) return siblings.item(i + 1);
  }
  return nullptr;
}

// Parsed at the first call and kept, so a later change of AttributeText is not seen until Clear
// drops the parsed list. The reference ends with it.
const TIEDXMLAttributes& IXMLDomNode::attributes() {
  if (!attributes_) attributes_ = std::make_unique<TIEDXMLAttributes>(AttributeText);
  return *attributes_;
}

// Takes over the node, which must not be null. The parent owns its children, so their plain
// pointer back to it needs no ownership.
IXMLDomNode& IXMLDomNode::AppendChild(std::unique_ptr<IXMLDomNode> node) {
  node->parent_ = this;
  if (!children_) children_ = std::make_unique<IXMLDomNodeList>();
  return children_->Append(std::move(node));
}

IXMLDomNode& IXMLDomNode::AddChildFromTag(std::string_view tagText) {
  return AppendChild(FromTag(tagText));
}

void IXMLDomNode::Clear() {
  children_.reset();
  attributes_.reset();
  NodeName.clear();
  Prefix.clear();
  AttributeText.clear();
  Text.clear();
}

// Builds the tree from expat's events, one element at a time, so that no depth of the
// document reaches the stack; stops the parser at the first thing it does not accept.
class IXMLDomDocument::TBuilder {
 public:
  // Keeps references to the root and the limits, so both must outlive the builder. expat gets the
  // builder's address for its callbacks, which is why copying is ruled out.
  TBuilder(IXMLDomNode& root, const TXmlLimits& limits) : limits_(limits), current_(&root) {
    parser_ = XML_ParserCreate(nullptr);
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetXmlDeclHandler(parser_, &TBuilder::OnDeclaration);
    XML_SetElementHandler(parser_, &TBuilder::OnStart, &TBuilder::OnEnd);
    XML_SetCharacterDataHandler(parser_, &TBuilder::OnText);
    XML_SetProcessingInstructionHandler(parser_, &TBuilder::OnInstruction);
    // Entities are never expanded: a declaration or a reference to an undeclared one ends
    // the reading, and no external entity is ever fetched.
    XML_SetEntityDeclHandler(parser_, &TBuilder::OnEntityDeclaration);
    XML_SetSkippedEntityHandler(parser_, &TBuilder::OnSkippedEntity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~TBuilder() { XML_ParserFree(parser_); }
  TBuilder(const TBuilder&) = delete;
  TBuilder& operator=(const TBuilder&) = delete;

  // The reason the text did not load; empty when it did.
  std::string Parse(std::string_view text) {
    // Checked ahead of the parser, whose length argument is an int; maxBytes must therefore stay
    // within the range of int.
    if (text.size() > limits_.maxBytes) {
      return "the document is longer than " + std::to_string(limits_.maxBytes) + " bytes";
    }
    // The text goes in as one final piece, so an unfinished document is an error here.
    if (XML_Parse(parser_, text.data(), int(text.size()), XML_TRUE) == XML_STATUS_OK) return {};
    // A stopped parser reports only that it was aborted, so the builder's own reason comes first.
    if (!refusal_.empty()) return refusal_;
    // expat counts lines from 1 but columns from 0.
    return std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
           std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
  }

 private:
  static TBuilder& Of(void* data) { return *static_cast<TBuilder*>(data); }

  // Keeps the first reason, because expat may still make some callbacks after the stop. XML_FALSE
  // makes the stop final.
  void Refuse(std::string reason) {
    if (refusal_.empty()) refusal_ = std::move(reason);
    XML_StopParser(parser_, XML_FALSE);
  }

  // The parser gives UTF-8; a document declared in Latin-1 keeps its own bytes.
  std::string Bytes(std::string_view utf8) const {
    if (!latin1_) return std::string(utf8);
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
        // U+0080 to U+00FF are the characters UTF-8 writes with the lead C2 or C3. For "é", C3 A9
        // gives 3 shifted by 6, 0xC0, joined with 0x29, which is 0xE9. Characters beyond that
        // range, possible through character references, keep their UTF-8 bytes.
        bytes += char(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
      } else {
        bytes += char(c);
      }
    }
    return bytes;
  }

  bool CountNode() {
    // Exactly maxNodes nodes are accepted. The XML declaration and processing instructions count
    // as well as elements.
    if (++nodes_ <= limits_.maxNodes) return true;
    Refuse("the document has more than " + std::to_string(limits_.maxNodes) + " elements");
    return false;
  }

  static void OnDeclaration(void* data, const XML_Char* version, const XML_Char* encoding,
                            int standalone) {
    TBuilder& b = Of(data);
    std::string tag = "<?xml";
    if (version) tag += std::string(" version=\"") + version + "\"";
    if (encoding) {
      tag += std::string(" encoding=\"") + encoding + "\"";
      const std::string name = base::UpperCaseAscii(encoding);
      // The declaration comes before all content, so the flag is set before Bytes converts
      // anything.
      b.latin1_ = name == "ISO-8859-1" || name == "US-ASCII";
    }
    // expat gives -1 when the declaration has no standalone part.
    if (standalone >= 0) tag += standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    if (b.CountNode()) b.current_->AddChildFromTag(tag + "?>");
  }

  static void OnInstruction(void* data, const XML_Char* target, const XML_Char* text) {
    TBuilder& b = Of(data);
    if (!b.CountNode()) return;
    b.current_->AddChildFromTag("<?" + b.Bytes(target) + " " + b.Bytes(text) + "?>");
    b.text_.clear();
  }

  static void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    TBuilder& b = Of(data);
    // The outermost element has depth 1, and maxDepth itself is still accepted.
    if (++b.depth_ > b.limits_.maxDepth) {
      b.Refuse("the document nests elements deeper than " + std::to_string(b.limits_.maxDepth) +
               " levels");
      return;
    }
    if (!b.CountNode()) return;
    // The tag's text as the Part's nodes are made from; a quote in a value is doubled.
    std::string tag = "<" + b.Bytes(name);
    // The array holds names and values in turn and ends with a null name.
    for (const XML_Char** at = attributes; at[0]; at += 2) {
      std::string value;
      for (char c : b.Bytes(at[1])) value += c == '"' ? std::string(2, '"') : std::string(1, c);
      tag += " " + b.Bytes(at[0]) + "=\"" + value + "\"";
    }
    // The new node becomes the current one, so what follows is added below it. Text collected
    // before a child is dropped.
    b.current_ = &b.current_->AddChildFromTag(tag + ">");
    b.text_.clear();
  }

  static void OnEnd(void* data, const XML_Char*) {
    TBuilder& b = Of(data);
    --b.depth_;
    // Only an element without children gets a text. The conversion waits until here, when the text
    // is complete.
    if (!b.current_->HadChildren()) b.current_->Text = TrimChars(b.Bytes(b.text_), kWebBlanks);
    b.text_.clear();
    // Returns to the enclosing element; after the outermost one this is the root given to the
    // constructor.
    b.current_ = b.current_->parentNode();
  }

  static void OnText(void* data, const XML_Char* text, int length) {
    // expat may deliver one text in several pieces, not ended by a zero, so they are joined by
    // their length.
    Of(data).text_.append(text, std::size_t(length));
  }

  static void OnEntityDeclaration(void* data, const XML_Char* name, int, const XML_Char*, int,
                                  const XML_Char*, const XML_Char*, const XML_Char*,
                                  const XML_Char*) {
    Of(data).Refuse(std::string("the document declares the entity \"") + name +
                    "\"; entities are not accepted");
  }

  // expat itself reports most undeclared references as errors. This call comes when declarations
  // it did not read, such as an external DTD, might have held the entity.
  static void OnSkippedEntity(void* data, const XML_Char* name, int) {
    Of(data).Refuse(std::string("the document refers to the entity \"") + name +
                    "\", which it does not declare");
  }

  const TXmlLimits& limits_;
  XML_Parser parser_ = nullptr;
  // The innermost open element, or the root outside all elements; not owned here.
  IXMLDomNode* current_;
  std::string text_;
  std::string refusal_;
  int depth_ = 0;
  std::size_t nodes_ = 0;
  bool latin1_ = false;
};

IXMLDomDocument::IXMLDomDocument(TXmlLimits limits) : limits_(limits) {
  root_.NodeName = "root";
}

bool IXMLDomDocument::loadXML(std::string_view text) {
  // Stays false if an exception leaves the function. After a refused text it ends up true, so the
  // result and parseError_ tell whether the text was accepted.
  loaded_ = false;
  root_.Clear();
  root_.NodeName = "root";
  parseError_.Set(0, {});
  std::string failure;
  // An empty text would be an error to expat; here it loads as a root without children.
  if (!text.empty()) failure = TBuilder(root_, limits_).Parse(text);
  const bool loaded = failure.empty();
  if (!loaded) {
    // Drops the part built before the failure, so that callers find either the whole tree or an
    // empty root.
    root_.Clear();
    root_.NodeName = "root";
    parseError_.Set(1, std::move(failure));
  }
  loaded_ = true;
  return loaded;
}

}  // namespace transports
