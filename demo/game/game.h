/* Тарсения, the demo game: what the hand-written entry and the generated rules, messages
 * and tables (demo/gen/gamecode.py) share. */
#ifndef GAME_H
#define GAME_H

#define PROVINCE_COUNT 64
#define ARMY_COUNT 16

struct province {
    int wealth;
    int population;
    int unrest;
    int owner;
};

/* The whole realm; the rules read and change it. */
struct world {
    int turn;
    int treasury;
    int prestige;
    int log_level;                 /* rules log only above their own level */
    int log_count;                 /* messages logged so far */
    char last_log[256];            /* the last message, Windows-1251 */
    struct province provinces[PROVINCE_COUNT];
    int army[ARMY_COUNT];
};

struct unit_stats {
    short attack;
    short defense;
    short cost;
    short speed;
    short upkeep;
    const char *name;
};

typedef int (*rule_fn)(struct world *w, int a, int b);

extern const rule_fn kRules[];
extern const int kRuleCount;
extern const char *const kMessages[];
extern const int kMessageCount;
extern const struct unit_stats kUnitStats[];
extern const int kUnitCount;
extern const char *const kProvinceNames[PROVINCE_COUNT];
extern const int kLevelCurve[512];
extern const unsigned char kTerrainCost[4096];

/* The world map's tiles (demo/gen/worldmap.py), as long as the executable's size allows. */
extern const unsigned char kWorldMap[];
extern const unsigned char kWorldMapEnd[];

int clamp(int value, int low, int high);
void game_log(struct world *w, const char *format, int value);

#endif
