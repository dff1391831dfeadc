// A page record.
#pragma once
#include "document/pcx_doc.h"
