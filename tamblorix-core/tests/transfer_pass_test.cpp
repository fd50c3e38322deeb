#include "tamblorix/core/transfer_pass.hpp"
