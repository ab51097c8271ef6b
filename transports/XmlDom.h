// A small XML reader for the web transports' replies: a tree of element nodes with
// attributes and text, under the names of the usual XML document interfaces, read by expat.
// A reply that is no well-formed document, declares entities or passes a limit loads as an
// empty tree with the reason in parseError; text between an element's children is not kept.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace transports {

class IXMLDomNode;

// The child nodes of a node in document order; the list owns them.
class IXMLDomNodeList {
 public:
  int length() const { return int(nodes_.size()); }
  IXMLDomNode* item(int index) const;
  IXMLDomNode& Append(std::unique_ptr<IXMLDomNode> node);

 private:
  std::vector<std::unique_ptr<IXMLDomNode>> nodes_;
};

// The attributes of one tag, split from its attribute text.
class TIEDXMLAttributes {
 public:
  explicit TIEDXMLAttributes(std::string_view attributeText);
  int length() const { return int(items_.size()); }
  const std::string& Name(int index) const { return items_.at(index).first; }
  const std::string& Value(int index) const { return items_.at(index).second; }
  // The value of the attribute of that name; empty when there is none.
  std::string ValueOf(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

class IXMLDomNode {
 public:
  // The node of one tag's text, "<" to ">".
  static std::unique_ptr<IXMLDomNode> FromTag(std::string_view tagText);

  // The tag name after any namespace prefix ("?xml" for the declaration).
  std::string NodeName;
  // The namespace prefix with its colon; empty when there is none.
  std::string Prefix;
  // The tag's attribute part, trimmed, with one blank in front (empty without attributes).
  std::string AttributeText;
  // The text of an element without children, entities decoded.
  std::string Text;

  const std::string& nodeName() const { return NodeName; }
  const std::string& text() const { return Text; }
  IXMLDomNode* parentNode() const { return parent_; }
  IXMLDomNode* firstChild() const;
  IXMLDomNode* nextSibling() const;
  // None while the node never had children.
  IXMLDomNodeList* childNodes() const { return children_.get(); }
  const TIEDXMLAttributes& attributes();
  bool HadChildren() const { return children_ != nullptr; }

  IXMLDomNode& AppendChild(std::unique_ptr<IXMLDomNode> node);
  IXMLDomNode& AddChildFromTag(std::string_view tagText);
  // Forgets children, attributes and texts.
  void Clear();

 private:
  IXMLDomNode* parent_ = nullptr;
  std::unique_ptr<IXMLDomNodeList> children_;
  std::unique_ptr<TIEDXMLAttributes> attributes_;
};

// Why the last document did not load; errorCode 0 when it did.
class IXMLDOMParseError {
 public:
  long errorCode() const { return errorCode_; }
  const std::string& reason() const { return reason_; }
  void Set(long code, std::string reason) {
    errorCode_ = code;
    reason_ = std::move(reason);
  }

 private:
  long errorCode_ = 0;
  std::string reason_;
};

// What a reply may take. A folder of 100,000 entries is well inside them; a reply of
// nothing but tiny elements stays within a few hundred megabytes of nodes.
struct TXmlLimits {
  std::size_t maxBytes = std::size_t(128) << 20;
  int maxDepth = 256;
  std::size_t maxNodes = 4'000'000;
};

class IXMLDomDocument {
 public:
  explicit IXMLDomDocument(TXmlLimits limits = {});

  // Clears the tree and parses the text; false, with an empty tree and the reason in
  // parseError, when it is no well-formed document within the limits. An empty text loads
  // as an empty tree.
  bool loadXML(std::string_view text);
  // The first child of the root: the XML declaration where the text has one, so that
  // readers take its nextSibling.
  IXMLDomNode* documentElement() const { return root_.firstChild(); }
  IXMLDomNode& Root() { return root_; }
  // Clear while loadXML runs, set afterwards (also after a failure).
  bool Loaded() const { return loaded_; }
  const IXMLDOMParseError& parseError() const { return parseError_; }

 private:
  class TBuilder;

  TXmlLimits limits_;
  IXMLDomNode root_;
  bool loaded_ = false;
  IXMLDOMParseError parseError_;
};

}  // namespace transports
