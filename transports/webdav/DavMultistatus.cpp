// Reading a PROPFIND answer.
#include "transports/webdav/DavMultistatus.h"

#include "transports/FtpListing.h"
#include "transports/XmlDom.h"
#include "transports/XmlText.h"

namespace transports {
namespace {

// Only the letters A to Z change, so bytes above ASCII in a UTF-8 text pass through as they are.
std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return result;
}

// Gathers pointers into the tree that the document object owns, so they hold good only while that
// document lives. A node without a child list gives an empty vector.
std::vector<IXMLDomNode*> Children(const IXMLDomNode& node) {
  std::vector<IXMLDomNode*> children;
  if (const IXMLDomNodeList* list = node.childNodes()) {
    for (int i = 0; i < list->length(); ++i) children.push_back(list->item(i));
  }
  return children;
}

// The first match in document order wins and the name must agree in case; callers have to handle
// the null for a missing child.
IXMLDomNode* ChildNamed(const IXMLDomNode& node, std::string_view name) {
  for (IXMLDomNode* child : Children(node)) {
    if (child->nodeName() == name) return child;
  }
  return nullptr;
}

// The namespace a prefix ("D:" or "") stands for, from the xmlns attributes of the node and
// its ancestors. Quotes of either kind are taken off.
std::string NamespaceOf(IXMLDomNode& node, const std::string& prefix) {
  // The prefix arrives with its colon: "D:" looks for "xmlns:D", an empty prefix for plain
  // "xmlns".
  const std::string attribute =
      prefix.empty() ? "xmlns" : "xmlns:" + prefix.substr(0, prefix.size() - 1);
  // Walking outward from the node lets the nearest declaration win over one further up. An
  // undeclared prefix ends in an empty namespace.
  for (IXMLDomNode* at = &node; at; at = at->parentNode()) {
    const std::string value = at->attributes().ValueOf(attribute);
    if (!value.empty()) return TrimChars(value, "'\"");
  }
  return {};
}

// The text of an element, or the names of its children ("collection").
std::string ValueOf(const IXMLDomNode& element) {
  if (!element.HadChildren()) return element.text();
  std::string names;
  for (IXMLDomNode* child : Children(element)) {
    if (!names.empty()) names += ' ';
    names += child->nodeName();
  }
  return names;
}

// A propstat without a status, or with a 2xx one.
bool Succeeded(const IXMLDomNode& propstat) {
  const IXMLDomNode* status = ChildNamed(propstat, "status");
  if (!status) return true;
  // In "HTTP/1.1 200 OK" the first blank is at index 8, so the character at 9 decides. A status
  // text without a blank counts as failed.
  const std::size_t blank = status->text().find(' ');
  return blank != std::string::npos && status->text().compare(blank + 1, 1, "2") == 0;
}

void ReadResponse(IXMLDomNode& response, TDavAnswer& answer) {
  const IXMLDomNode* href = ChildNamed(response, "href");
  if (!href) return;
  // Counted before any propstat is read, so a resource whose properties all failed still shows in
  // the total.
  ++answer.responses;
  for (IXMLDomNode* propstat : Children(response)) {
    if (propstat->nodeName() != "propstat" || !Succeeded(*propstat)) continue;
    IXMLDomNode* prop = ChildNamed(*propstat, "prop");
    if (!prop) continue;
    for (IXMLDomNode* property : Children(*prop)) {
      // The href is repeated in each record; records of one resource follow one another, which
      // lets a reader group them again.
      answer.properties.push_back({href->text(), property->Prefix + property->NodeName,
                                   NamespaceOf(*property, property->Prefix), ValueOf(*property)});
    }
  }
}

}  // namespace

TDavAnswer ParseMultistatus(std::string_view text) {
  TDavAnswer answer;
  IXMLDomDocument document;
  if (!document.loadXML(text)) {
    throw EListingNotUnderstood(
        "The WebDAV server's answer cannot be read: " + document.parseError().reason() + ".");
  }
  IXMLDomNode* top = document.documentElement();
  // The XML declaration is a node of its own ahead of the root element, so it is read for the
  // encoding and then stepped over.
  if (top && top->nodeName() == "?xml") {
    answer.utf8 = Lower(top->AttributeText).find("utf-8") != std::string::npos;
    top = top->nextSibling();
  }
  if (!top || top->nodeName() != "multistatus") return answer;
  for (IXMLDomNode* response : Children(*top)) {
    if (response->nodeName() == "response") ReadResponse(*response, answer);
  }
  return answer;
}

}  // namespace transports
