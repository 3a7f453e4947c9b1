// Gateway to the Extended MAPI stand-in.
#pragma once

#include "platform/Win32.h"
#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_defs.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_iface.h"
#include "platform/mapi/mapi_props.h"
#include "platform/mapi/mapi_session.h"
#include "platform/mapi/mapi_stream.h"
#include "platform/mapi/mapi_tabledata.h"
#include "platform/mapi/mapi_tags.h"
#include "platform/mapi/mapi_types.h"
#include "platform/mapi/mapi_util.h"
