// A WebDAV server's answer to PROPFIND, read with the small XML reader: the properties of
// every resource in document order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace transports {

struct TDavProperty {
  std::string href;
  // The name as the server wrote it, with its prefix ("D:getlastmodified").
  std::string name;
  // The namespace the prefix stands for ("DAV:").
  std::string namespaceUri;
  // The element's text; for an element with children, their names ("collection").
  std::string value;
};

struct TDavAnswer {
  std::vector<TDavProperty> properties;
  // Resources the answer named, whether or not any property of theirs came with status 200.
  int responses = 0;
  // The XML declaration names UTF-8.
  bool utf8 = false;
};

// Properties of propstat elements with a 2xx status (or none); a well-formed answer that is
// no multistatus gives no responses. An answer that is no well-formed document, declares
// entities or passes the reader's limits raises EListingNotUnderstood with the reason.
TDavAnswer ParseMultistatus(std::string_view text);

}  // namespace transports
