#include "emulation/query_replies.h"

// Each reply repeats its query's address with "PTNLQ" turned into "PTNLR".
// Nothing in them is computed at run time; they go out byte for byte.
const std::array<TQueryReply, QueryReplyCount> QueryReplies = {{
    {"$PTNLQBA", "$PTNLRBA,1,1,0*4B\r\n"},
    {"$PTNLQTP,T", "$PTNLRTP,T,29.07,3.0*27\r\n"},
    {"$PTNLQVR,S", "$PTNLRVR,S,Vireline,02.02.00,05,08,2012*29\r\n"},
    {"$PTNLQVR,H", "$PTNLRVR,H,9005,Vireline,24005335,08,25,2012,06*3C\r\n"},
    {"$PTNLQDR,STAT1", "$PTNLRDR,STAT1,94B,3,0,159746168,1753,200,0.03,0.00,0.000,16*2E\r\n"},
    {"$PTNLQPT", "$PTNLRPT,019200,8,N,2,C,4*69\r\n"},
    {"$PTNLQNM", "$PTNLRNM,141,1,1*4F\r\n"},
}};
