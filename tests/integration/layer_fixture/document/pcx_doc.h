// A document record.
#pragma once
