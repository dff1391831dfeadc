// A document file that reaches up into page/.
#include "page/pcx_page.h"
