// The small XML reader.
#include "transports/XmlDom.h"

#include <algorithm>

#include "transports/XmlText.h"

namespace transports {
namespace {

// A quoted value without its quotes; a doubled quote inside stands for one.
std::string Unquoted(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string result;
  const std::string_view inner = value.substr(1, value.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    result += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return result;
}

// The pieces of an attribute text cut at blanks outside double quotes.
std::vector<std::string_view> AttributePieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ' ' && !quoted) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

}  // namespace

IXMLDomNode* IXMLDomNodeList::item(int index) const {
  return index >= 0 && index < length() ? nodes_[std::size_t(index)].get() : nullptr;
}

IXMLDomNode& IXMLDomNodeList::Append(std::unique_ptr<IXMLDomNode> node) {
  nodes_.push_back(std::move(node));
  return *nodes_.back();
}

TIEDXMLAttributes::TIEDXMLAttributes(std::string_view attributeText) {
  const std::string text = std::string(attributeText) + " ";
  for (std::string_view piece : AttributePieces(text)) {
    const std::size_t equals = piece.find('=');
    std::string name = TrimChars(piece.substr(0, equals), kWebBlanks);
    if (name.empty()) continue;
    items_.emplace_back(std::move(name), equals == std::string_view::npos
                                             ? std::string()
                                             : Unquoted(piece.substr(equals + 1)));
  }
}

std::string TIEDXMLAttributes::ValueOf(std::string_view name) const {
  const auto found = std::find_if(items_.begin(), items_.end(),
                                  [&](const auto& item) { return item.first == name; });
  return found == items_.end() ? std::string() : found->second;
}

std::unique_ptr<IXMLDomNode> IXMLDomNode::FromTag(std::string_view tag) {
  if (tag.starts_with('<')) tag.remove_prefix(1);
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

IXMLDomNode* IXMLDomNode::nextSibling() const {
  if (!parent_ || !parent_->children_) return nullptr;
  const IXMLDomNodeList& siblings = *parent_->children_;
  for (int i = 0; i + 1 < siblings.length(); ++i) {
    if (siblings.item(i) == this) return siblings.item(i + 1);
  }
  return nullptr;
}

const TIEDXMLAttributes& IXMLDomNode::attributes() {
  if (!attributes_) attributes_ = std::make_unique<TIEDXMLAttributes>(AttributeText);
  return *attributes_;
}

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

IXMLDomDocument::IXMLDomDocument() {
  root_.NodeName = "root";
}

void IXMLDomDocument::loadXML(std::string_view text) {
  loaded_ = false;
  root_.Clear();
  root_.NodeName = "root";
  text_ = std::string(text);
  if (!text_.empty()) Parse();
  loaded_ = true;
}

void IXMLDomDocument::Parse() {
  const std::string_view text = text_;
  IXMLDomNode* parent = &root_;
  std::size_t textStart = std::string_view::npos;
  bool comment = false;
  for (std::size_t position = 0;;) {
    const std::size_t open = text.find('<', position);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('>', open);
    if (close == std::string_view::npos) break;
    position = close;
    const std::string_view tag = text.substr(open, close - open + 1);
    const char kind = open + 1 < close ? text[open + 1] : '>';
    const char last = text[close - 1];
    if (kind == '!') {
      comment = true;
      continue;
    }
    if (kind == '/') {
      if (!parent->HadChildren() && textStart != std::string_view::npos && textStart <= open) {
        parent->Text = DecodeEntities(text.substr(textStart, open - textStart));
      }
      // A closing tag too many at the top leaves the reader at the root.
      if (parent->parentNode()) parent = parent->parentNode();
      textStart = close + 1;
      continue;
    }
    if (kind != '?' && comment && (last == '-' || last == ']')) {
      comment = false;
      continue;
    }
    IXMLDomNode& node = parent->AddChildFromTag(tag);
    const bool empty = kind == '?' || last == '/' || last == '-' || last == ']';
    if (!empty) parent = &node;
    textStart = close + 1;
  }
}

}  // namespace transports
