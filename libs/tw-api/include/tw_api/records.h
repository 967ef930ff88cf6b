#pragma once
// Every record of the service API: the envelope, the answers, the local copies and the
// request bodies.

#include "tw_api/records/account.h"
#include "tw_api/records/billing.h"
#include "tw_api/records/bodies.h"
#include "tw_api/records/countries.h"
#include "tw_api/records/devices.h"
#include "tw_api/records/envelope.h"
#include "tw_api/records/routing.h"
#include "tw_api/records/servers.h"
#include "tw_api/records/status.h"
#include "tw_api/records/support.h"
