// Gateway to the Extended MAPI stand-in.
#pragma once

#include "platform/Win32.h"
#include "platform/mapi_alloc.h"
#include "platform/mapi_codes.h"
#include "platform/mapi_guids.h"
#include "platform/mapi_props.h"
#include "platform/mapi_tabledata.h"
#include "platform/mapi_tags.h"
#include "platform/mapi_types.h"
