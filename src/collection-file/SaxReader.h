// The reading driver of the node interfaces: Xerces' SAX parser walks a
// document and hands each element to the read node its parent made,
// depth first: createChild on the parent (an element the parent does not
// know is skipped with its subtree), readAttributes, the element's children,
// endElement at its end tag.
//
// The parser loads nothing from outside the document: a document type
// declaration is refused as it starts (so no DTD, no external entity and no
// entity of the document's own is ever read or expanded), and no schema or
// namespace processing is done. Character data is ignored.
//
// A document of kParseOnWorkerFromBytes or more is parsed on a thread of its
// own, a few batches of element events ahead of the nodes, which take them
// in on the calling thread; a smaller one is parsed on the calling thread.
// Either way the nodes see the same events in the same order and the
// outcome is the same: a node that gives up stops the parser, and a parser
// error comes after every event before it has reached the nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include "collection-file/SaxNode.h"
#include "krn/FileName.h"

namespace SaxSerializationHelper {

struct SaxReadResult {
    bool ok = false;
    // What stopped the read, for the user: the text a node threw, the
    // parser's message, or a file that could not be read.
    std::string error;
    // Where in the document (1-based; 0 when not known).
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// Reads the document into root, whose element name the document's root
// element must have; the root is the caller's and its endElement is not
// called. When the read stops early (malformed XML, a node's
// std::runtime_error, a failed read of the file), every node still open is
// released, innermost first, and what the nodes took into the model so far
// stays there. Needs a started Xerces (HV::XML::isXercesStarted).
SaxReadResult readSaxDocument(const HV::KRN::FileName& file, SaxNodeRead& root);
SaxReadResult readSaxDocument(const void* bytes, std::size_t size, SaxNodeRead& root);

// A parser set up as the reader's: no namespaces, validation, schema or
// outside DTD, no entity resolution of its own, no entity expanded. The
// reader adds its handlers; security must outlive the parser.
std::unique_ptr<xercesc::SAX2XMLReader> makeParser(xercesc::SecurityManager& security);

constexpr std::size_t kParseOnWorkerFromBytes = std::size_t(1) << 20;
// Moves that bound for every later read (tests: 0 parses every document on
// a thread of its own, SIZE_MAX none).
void setParseOnWorkerFromBytes(std::size_t bytes);

}  // namespace SaxSerializationHelper
