#pragma once

#include "server/api.h"

namespace plovet::server {

// Reads the update controller's features reply with the update controller gateway's parser.
FeaturesReplyParser FeaturesReplyReader();

}  // namespace plovet::server
