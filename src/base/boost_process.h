#pragma once

#include <boost/process/v2.hpp>
