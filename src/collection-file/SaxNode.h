// The node interfaces live in the xml library, below both the collection
// model and the collection file, so that model classes can be nodes
// without the model linking the collection file.
#pragma once

#include "xml/SaxNode.h"
