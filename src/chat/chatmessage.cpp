#include "chatmessage.h"
