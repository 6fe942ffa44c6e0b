// The writers of the single sentences of a computed receiver's message; each
// appends its sentence, or a sentence per system, with "*hh" and CR LF. The
// one entry to them is EpochMessage.
#pragma once

#include <string>

#include "scenario/epoch_state.h"
#include "scenario/nmea_output.h"

struct TSentenceInput {
  const TEpochState& State;
  const TOutputFormat& Format;
  TTimeLayout Layout;
};

// Position, time, motion and accuracy: nmea_fix_sentences.cpp.
void AppendGga(std::string& Message, const TSentenceInput& Input);
void AppendRmc(std::string& Message, const TSentenceInput& Input);
void AppendGll(std::string& Message, const TSentenceInput& Input);
void AppendGns(std::string& Message, const TSentenceInput& Input);
void AppendVtg(std::string& Message, const TSentenceInput& Input);
void AppendZda(std::string& Message, const TSentenceInput& Input);
void AppendGst(std::string& Message, const TSentenceInput& Input);
void AppendHdt(std::string& Message, const TSentenceInput& Input);
// The satellites: nmea_sky_sentences.cpp. Without a sky they write nothing
// (the loader refuses them without one).
void AppendGsa(std::string& Message, const TSentenceInput& Input);
void AppendGsv(std::string& Message, const TSentenceInput& Input);
