#include "xml_check.h"

#include <libxml/parser.h>

#include <fstream>
#include <sstream>

namespace velmora::testing {
namespace {

std::string wrap(std::string_view storage) {
  return "<root xmlns:ac=\"urn:velmora-ac\" xmlns:ri=\"urn:velmora-ri\">" + std::string(storage) +
         "</root>";
}

void silent(void*, const char*, ...) {}

}  // namespace

std::string xml_problem(std::string_view storage) {
  const std::string doc = wrap(storage);
  xmlSetGenericErrorFunc(nullptr, silent);
  xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, "UTF-8",
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (parsed == nullptr) {
    const xmlError* e = xmlGetLastError();
    return e && e->message ? e->message : "not well-formed";
  }
  xmlFreeDoc(parsed);
  return {};
}

std::string read_fixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velmora::testing
