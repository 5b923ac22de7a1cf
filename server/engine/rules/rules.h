#pragma once

// The game engine's rules: random source, options, questions, CPU answers,
// judging and scoring.
#include "cpuanswer.h"
#include "gameoptions.h"
#include "gamerandom.h"
#include "outbox.h"
#include "playerslot.h"
#include "question.h"
#include "scoring.h"
