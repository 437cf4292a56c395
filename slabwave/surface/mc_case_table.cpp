/*
 * Turns the pattern of set corners of a dual cube into triangles whose points are numbered by the
 * cube edges they lie on. The constant rows are copied once into the global mcCaseTable, and rows
 * with a chord in a cube face can be retriangulated on the way; later lookups read that table, so
 * it has to be built before mergedCaseTriangles is called. Both steps share one method: triangles
 * are reduced to their boundary loops, and a loop is filled again by a dynamic programme that
 * counts chords lying in a face. mergedCaseTriangles does this per lookup, for cubes where several
 * edges share one crossing.
 */
#include "slabwave/surface/mc_case_table.h"

#include <algorithm>
#include <iterator>

namespace {

// Corner k of the dual cube is at (x, y, z) with k = 4 * x + 2 * y + z; edge e joins the corner
// pair McEdges[e] (0: 0-1, 1: 0-2, 2: 1-3, 3: 2-3, 4: 0-4, 5: 1-5, 6: 2-6, 7: 3-7, 8: 4-5,
// 9: 4-6, 10: 5-7, 11: 6-7). Row i is case i (bit k set = corner k at or above the iso-value):
// its triangle count, then its triangles as edge numbers, normals towards the set corners.
constexpr McCase CaseRows[McCaseCount] = {
    /*   0 */ {0, {}},
    /*   1 */ {1, {{0, 1, 4}}},
    /*   2 */ {1, {{2, 0, 5}}},
    /*   3 */ {2, {{2, 1, 4}, {4, 5, 2}}},
    /*   4 */ {1, {{1, 3, 6}}},
    /*   5 */ {2, {{0, 3, 6}, {6, 4, 0}}},
    /*   6 */ {4, {{2, 3, 6}, {6, 1, 0}, {0, 5, 2}, {2, 6, 0}}},
    /*   7 */ {3, {{2, 3, 6}, {6, 4, 5}, {5, 2, 6}}},
    /*   8 */ {1, {{3, 2, 7}}},
    /*   9 */ {4, {{0, 2, 7}, {7, 3, 1}, {1, 4, 0}, {0, 7, 1}}},
    /*  10 */ {2, {{3, 0, 5}, {5, 7, 3}}},
    /*  11 */ {3, {{3, 1, 4}, {4, 5, 7}, {7, 3, 4}}},
    /*  12 */ {2, {{1, 2, 7}, {7, 6, 1}}},
    /*  13 */ {3, {{0, 2, 7}, {7, 6, 4}, {4, 0, 7}}},
    /*  14 */ {3, {{1, 0, 5}, {5, 7, 6}, {6, 1, 5}}},
    /*  15 */ {2, {{4, 5, 7}, {7, 6, 4}}},
    /*  16 */ {1, {{9, 8, 4}}},
    /*  17 */ {2, {{0, 1, 9}, {9, 8, 0}}},
    /*  18 */ {4, {{2, 0, 4}, {4, 9, 8}, {8, 5, 2}, {2, 4, 8}}},
    /*  19 */ {3, {{2, 1, 9}, {9, 8, 5}, {5, 2, 9}}},
    /*  20 */ {4, {{1, 3, 6}, {6, 9, 8}, {8, 4, 1}, {1, 6, 8}}},
    /*  21 */ {3, {{0, 3, 6}, {6, 9, 8}, {8, 0, 6}}},
    /*  22 */ {5, {{2, 3, 6}, {6, 9, 8}, {8, 5, 2}, {2, 6, 8}, {1, 0, 4}}},
    /*  23 */ {4, {{2, 3, 6}, {6, 9, 8}, {8, 5, 2}, {2, 6, 8}}},
    /*  24 */ {2, {{3, 2, 7}, {9, 8, 4}}},
    /*  25 */ {5, {{0, 2, 7}, {7, 3, 1}, {1, 9, 8}, {8, 0, 7}, {7, 1, 8}}},
    /*  26 */ {5, {{3, 0, 4}, {4, 9, 8}, {8, 5, 7}, {7, 3, 4}, {4, 8, 7}}},
    /*  27 */ {4, {{3, 1, 9}, {9, 8, 5}, {5, 7, 3}, {3, 9, 5}}},
    /*  28 */ {5, {{1, 2, 7}, {7, 6, 9}, {9, 8, 4}, {4, 1, 7}, {7, 9, 4}}},
    /*  29 */ {4, {{0, 2, 7}, {7, 6, 9}, {9, 8, 0}, {0, 7, 9}}},
    /*  30 */ {4, {{1, 0, 4}, {9, 8, 5}, {5, 7, 6}, {6, 9, 5}}},
    /*  31 */ {3, {{9, 8, 5}, {5, 7, 6}, {6, 9, 5}}},
    /*  32 */ {1, {{8, 10, 5}}},
    /*  33 */ {4, {{0, 1, 4}, {4, 8, 10}, {10, 5, 0}, {0, 4, 10}}},
    /*  34 */ {2, {{2, 0, 8}, {8, 10, 2}}},
    /*  35 */ {3, {{2, 1, 4}, {4, 8, 10}, {10, 2, 4}}},
    /*  36 */ {2, {{1, 3, 6}, {8, 10, 5}}},
    /*  37 */ {5, {{0, 3, 6}, {6, 4, 8}, {8, 10, 5}, {5, 0, 6}, {6, 8, 5}}},
    /*  38 */ {5, {{2, 3, 6}, {6, 1, 0}, {0, 8, 10}, {10, 2, 6}, {6, 0, 10}}},
    /*  39 */ {4, {{2, 3, 6}, {6, 4, 8}, {8, 10, 2}, {2, 6, 8}}},
    /*  40 */ {4, {{3, 2, 5}, {5, 8, 10}, {10, 7, 3}, {3, 5, 10}}},
    /*  41 */ {5, {{0, 2, 5}, {3, 1, 4}, {4, 8, 10}, {10, 7, 3}, {3, 4, 10}}},
    /*  42 */ {3, {{3, 0, 8}, {8, 10, 7}, {7, 3, 8}}},
    /*  43 */ {4, {{3, 1, 4}, {4, 8, 10}, {10, 7, 3}, {3, 4, 10}}},
    /*  44 */ {5, {{1, 2, 5}, {5, 8, 10}, {10, 7, 6}, {6, 1, 5}, {5, 10, 6}}},
    /*  45 */ {4, {{0, 2, 5}, {8, 10, 7}, {7, 6, 4}, {4, 8, 7}}},
    /*  46 */ {4, {{1, 0, 8}, {8, 10, 7}, {7, 6, 1}, {1, 8, 7}}},
    /*  47 */ {3, {{8, 10, 7}, {7, 6, 4}, {4, 8, 7}}},
    /*  48 */ {2, {{9, 10, 5}, {5, 4, 9}}},
    /*  49 */ {3, {{0, 1, 9}, {9, 10, 5}, {5, 0, 9}}},
    /*  50 */ {3, {{2, 0, 4}, {4, 9, 10}, {10, 2, 4}}},
    /*  51 */ {2, {{2, 1, 9}, {9, 10, 2}}},
    /*  52 */ {5, {{1, 3, 6}, {6, 9, 10}, {10, 5, 4}, {4, 1, 6}, {6, 10, 4}}},
    /*  53 */ {4, {{0, 3, 6}, {6, 9, 10}, {10, 5, 0}, {0, 6, 10}}},
    /*  54 */ {4, {{2, 3, 6}, {6, 9, 10}, {10, 2, 6}, {1, 0, 4}}},
    /*  55 */ {3, {{2, 3, 6}, {6, 9, 10}, {10, 2, 6}}},
    /*  56 */ {5, {{3, 2, 5}, {5, 4, 9}, {9, 10, 7}, {7, 3, 5}, {5, 9, 7}}},
    /*  57 */ {4, {{0, 2, 5}, {3, 1, 9}, {9, 10, 7}, {7, 3, 9}}},
    /*  58 */ {4, {{3, 0, 4}, {4, 9, 10}, {10, 7, 3}, {3, 4, 10}}},
    /*  59 */ {3, {{3, 1, 9}, {9, 10, 7}, {7, 3, 9}}},
    /*  60 */ {4, {{1, 2, 5}, {5, 4, 1}, {9, 10, 7}, {7, 6, 9}}},
    /*  61 */ {3, {{0, 2, 5}, {9, 10, 7}, {7, 6, 9}}},
    /*  62 */ {3, {{1, 0, 4}, {9, 10, 7}, {7, 6, 9}}},
    /*  63 */ {2, {{9, 10, 7}, {7, 6, 9}}},
    /*  64 */ {1, {{11, 9, 6}}},
    /*  65 */ {4, {{0, 1, 6}, {6, 11, 9}, {9, 4, 0}, {0, 6, 9}}},
    /*  66 */ {2, {{2, 0, 5}, {11, 9, 6}}},
    /*  67 */ {5, {{2, 1, 6}, {6, 11, 9}, {9, 4, 5}, {5, 2, 6}, {6, 9, 5}}},
    /*  68 */ {2, {{1, 3, 11}, {11, 9, 1}}},
    /*  69 */ {3, {{0, 3, 11}, {11, 9, 4}, {4, 0, 11}}},
    /*  70 */ {5, {{2, 3, 11}, {11, 9, 1}, {1, 0, 5}, {5, 2, 11}, {11, 1, 5}}},
    /*  71 */ {4, {{2, 3, 11}, {11, 9, 4}, {4, 5, 2}, {2, 11, 4}}},
    /*  72 */ {4, {{3, 2, 7}, {7, 11, 9}, {9, 6, 3}, {3, 7, 9}}},
    /*  73 */ {5, {{0, 2, 7}, {7, 11, 9}, {9, 4, 0}, {0, 7, 9}, {3, 1, 6}}},
    /*  74 */ {5, {{3, 0, 5}, {5, 7, 11}, {11, 9, 6}, {6, 3, 5}, {5, 11, 6}}},
    /*  75 */ {4, {{3, 1, 6}, {11, 9, 4}, {4, 5, 7}, {7, 11, 4}}},
    /*  76 */ {3, {{1, 2, 7}, {7, 11, 9}, {9, 1, 7}}},
    /*  77 */ {4, {{0, 2, 7}, {7, 11, 9}, {9, 4, 0}, {0, 7, 9}}},
    /*  78 */ {4, {{1, 0, 5}, {5, 7, 11}, {11, 9, 1}, {1, 5, 11}}},
    /*  79 */ {3, {{11, 9, 4}, {4, 5, 7}, {7, 11, 4}}},
    /*  80 */ {2, {{11, 8, 4}, {4, 6, 11}}},
    /*  81 */ {3, {{0, 1, 6}, {6, 11, 8}, {8, 0, 6}}},
    /*  82 */ {5, {{2, 0, 4}, {4, 6, 11}, {11, 8, 5}, {5, 2, 4}, {4, 11, 5}}},
    /*  83 */ {4, {{2, 1, 6}, {6, 11, 8}, {8, 5, 2}, {2, 6, 8}}},
    /*  84 */ {3, {{1, 3, 11}, {11, 8, 4}, {4, 1, 11}}},
    /*  85 */ {2, {{0, 3, 11}, {11, 8, 0}}},
    /*  86 */ {4, {{2, 3, 11}, {11, 8, 5}, {5, 2, 11}, {1, 0, 4}}},
    /*  87 */ {3, {{2, 3, 11}, {11, 8, 5}, {5, 2, 11}}},
    /*  88 */ {5, {{3, 2, 7}, {7, 11, 8}, {8, 4, 6}, {6, 3, 7}, {7, 8, 6}}},
    /*  89 */ {4, {{0, 2, 7}, {7, 11, 8}, {8, 0, 7}, {3, 1, 6}}},
    /*  90 */ {4, {{3, 0, 4}, {4, 6, 3}, {11, 8, 5}, {5, 7, 11}}},
    /*  91 */ {3, {{3, 1, 6}, {11, 8, 5}, {5, 7, 11}}},
    /*  92 */ {4, {{1, 2, 7}, {7, 11, 8}, {8, 4, 1}, {1, 7, 8}}},
    /*  93 */ {3, {{0, 2, 7}, {7, 11, 8}, {8, 0, 7}}},
    /*  94 */ {3, {{1, 0, 4}, {11, 8, 5}, {5, 7, 11}}},
    /*  95 */ {2, {{11, 8, 5}, {5, 7, 11}}},
    /*  96 */ {4, {{11, 10, 5}, {5, 8, 9}, {9, 6, 11}, {11, 5, 9}}},
    /*  97 */ {5, {{0, 1, 6}, {6, 11, 10}, {10, 5, 0}, {0, 6, 10}, {8, 9, 4}}},
    /*  98 */ {5, {{2, 0, 8}, {8, 9, 6}, {6, 11, 10}, {10, 2, 8}, {8, 6, 10}}},
    /*  99 */ {4, {{2, 1, 6}, {6, 11, 10}, {10, 2, 6}, {8, 9, 4}}},
    /* 100 */ {5, {{1, 3, 11}, {11, 10, 5}, {5, 8, 9}, {9, 1, 11}, {11, 5, 9}}},
    /* 101 */ {4, {{0, 3, 11}, {11, 10, 5}, {5, 0, 11}, {8, 9, 4}}},
    /* 102 */ {4, {{2, 3, 11}, {11, 10, 2}, {1, 0, 8}, {8, 9, 1}}},
    /* 103 */ {3, {{2, 3, 11}, {11, 10, 2}, {8, 9, 4}}},
    /* 104 */ {5, {{3, 2, 5}, {5, 8, 9}, {9, 6, 3}, {3, 5, 9}, {11, 10, 7}}},
    /* 105 */ {4, {{0, 2, 5}, {3, 1, 6}, {11, 10, 7}, {8, 9, 4}}},
    /* 106 */ {4, {{3, 0, 8}, {8, 9, 6}, {6, 3, 8}, {11, 10, 7}}},
    /* 107 */ {3, {{3, 1, 6}, {11, 10, 7}, {8, 9, 4}}},
    /* 108 */ {4, {{1, 2, 5}, {5, 8, 9}, {9, 1, 5}, {11, 10, 7}}},
    /* 109 */ {3, {{0, 2, 5}, {11, 10, 7}, {8, 9, 4}}},
    /* 110 */ {3, {{1, 0, 8}, {8, 9, 1}, {11, 10, 7}}},
    /* 111 */ {2, {{11, 10, 7}, {8, 9, 4}}},
    /* 112 */ {3, {{11, 10, 5}, {5, 4, 6}, {6, 11, 5}}},
    /* 113 */ {4, {{0, 1, 6}, {6, 11, 10}, {10, 5, 0}, {0, 6, 10}}},
    /* 114 */ {4, {{2, 0, 4}, {4, 6, 11}, {11, 10, 2}, {2, 4, 11}}},
    /* 115 */ {3, {{2, 1, 6}, {6, 11, 10}, {10, 2, 6}}},
    /* 116 */ {4, {{1, 3, 11}, {11, 10, 5}, {5, 4, 1}, {1, 11, 5}}},
    /* 117 */ {3, {{0, 3, 11}, {11, 10, 5}, {5, 0, 11}}},
    /* 118 */ {3, {{2, 3, 11}, {11, 10, 2}, {1, 0, 4}}},
    /* 119 */ {2, {{2, 3, 11}, {11, 10, 2}}},
    /* 120 */ {4, {{3, 2, 5}, {5, 4, 6}, {6, 3, 5}, {11, 10, 7}}},
    /* 121 */ {3, {{0, 2, 5}, {3, 1, 6}, {11, 10, 7}}},
    /* 122 */ {3, {{3, 0, 4}, {4, 6, 3}, {11, 10, 7}}},
    /* 123 */ {2, {{3, 1, 6}, {11, 10, 7}}},
    /* 124 */ {3, {{1, 2, 5}, {5, 4, 1}, {11, 10, 7}}},
    /* 125 */ {2, {{0, 2, 5}, {11, 10, 7}}},
    /* 126 */ {2, {{1, 0, 4}, {11, 10, 7}}},
    /* 127 */ {1, {{11, 10, 7}}},
    /* 128 */ {1, {{10, 11, 7}}},
    /* 129 */ {2, {{0, 1, 4}, {10, 11, 7}}},
    /* 130 */ {4, {{2, 0, 5}, {5, 10, 11}, {11, 7, 2}, {2, 5, 11}}},
    /* 131 */ {5, {{2, 1, 4}, {4, 5, 10}, {10, 11, 7}, {7, 2, 4}, {4, 10, 7}}},
    /* 132 */ {4, {{1, 3, 7}, {7, 10, 11}, {11, 6, 1}, {1, 7, 11}}},
    /* 133 */ {5, {{0, 3, 7}, {7, 10, 11}, {11, 6, 4}, {4, 0, 7}, {7, 11, 4}}},
    /* 134 */ {5, {{2, 3, 7}, {1, 0, 5}, {5, 10, 11}, {11, 6, 1}, {1, 5, 11}}},
    /* 135 */ {4, {{2, 3, 7}, {10, 11, 6}, {6, 4, 5}, {5, 10, 6}}},
    /* 136 */ {2, {{3, 2, 10}, {10, 11, 3}}},
    /* 137 */ {5, {{0, 2, 10}, {10, 11, 3}, {3, 1, 4}, {4, 0, 10}, {10, 3, 4}}},
    /* 138 */ {3, {{3, 0, 5}, {5, 10, 11}, {11, 3, 5}}},
    /* 139 */ {4, {{3, 1, 4}, {4, 5, 10}, {10, 11, 3}, {3, 4, 10}}},
    /* 140 */ {3, {{1, 2, 10}, {10, 11, 6}, {6, 1, 10}}},
    /* 141 */ {4, {{0, 2, 10}, {10, 11, 6}, {6, 4, 0}, {0, 10, 6}}},
    /* 142 */ {4, {{1, 0, 5}, {5, 10, 11}, {11, 6, 1}, {1, 5, 11}}},
    /* 143 */ {3, {{10, 11, 6}, {6, 4, 5}, {5, 10, 6}}},
    /* 144 */ {4, {{9, 11, 7}, {7, 10, 8}, {8, 4, 9}, {9, 7, 8}}},
    /* 145 */ {5, {{0, 1, 9}, {9, 11, 7}, {7, 10, 8}, {8, 0, 9}, {9, 7, 8}}},
    /* 146 */ {5, {{2, 0, 4}, {4, 9, 11}, {11, 7, 2}, {2, 4, 11}, {10, 8, 5}}},
    /* 147 */ {4, {{2, 1, 9}, {9, 11, 7}, {7, 2, 9}, {10, 8, 5}}},
    /* 148 */ {5, {{1, 3, 7}, {7, 10, 8}, {8, 4, 1}, {1, 7, 8}, {9, 11, 6}}},
    /* 149 */ {4, {{0, 3, 7}, {7, 10, 8}, {8, 0, 7}, {9, 11, 6}}},
    /* 150 */ {4, {{2, 3, 7}, {1, 0, 4}, {9, 11, 6}, {10, 8, 5}}},
    /* 151 */ {3, {{2, 3, 7}, {9, 11, 6}, {10, 8, 5}}},
    /* 152 */ {5, {{3, 2, 10}, {10, 8, 4}, {4, 9, 11}, {11, 3, 10}, {10, 4, 11}}},
    /* 153 */ {4, {{0, 2, 10}, {10, 8, 0}, {3, 1, 9}, {9, 11, 3}}},
    /* 154 */ {4, {{3, 0, 4}, {4, 9, 11}, {11, 3, 4}, {10, 8, 5}}},
    /* 155 */ {3, {{3, 1, 9}, {9, 11, 3}, {10, 8, 5}}},
    /* 156 */ {4, {{1, 2, 10}, {10, 8, 4}, {4, 1, 10}, {9, 11, 6}}},
    /* 157 */ {3, {{0, 2, 10}, {10, 8, 0}, {9, 11, 6}}},
    /* 158 */ {3, {{1, 0, 4}, {9, 11, 6}, {10, 8, 5}}},
    /* 159 */ {2, {{9, 11, 6}, {10, 8, 5}}},
    /* 160 */ {2, {{8, 11, 7}, {7, 5, 8}}},
    /* 161 */ {5, {{0, 1, 4}, {4, 8, 11}, {11, 7, 5}, {5, 0, 4}, {4, 11, 5}}},
    /* 162 */ {3, {{2, 0, 8}, {8, 11, 7}, {7, 2, 8}}},
    /* 163 */ {4, {{2, 1, 4}, {4, 8, 11}, {11, 7, 2}, {2, 4, 11}}},
    /* 164 */ {5, {{1, 3, 7}, {7, 5, 8}, {8, 11, 6}, {6, 1, 7}, {7, 8, 6}}},
    /* 165 */ {4, {{0, 3, 7}, {7, 5, 0}, {8, 11, 6}, {6, 4, 8}}},
    /* 166 */ {4, {{2, 3, 7}, {1, 0, 8}, {8, 11, 6}, {6, 1, 8}}},
    /* 167 */ {3, {{2, 3, 7}, {8, 11, 6}, {6, 4, 8}}},
    /* 168 */ {3, {{3, 2, 5}, {5, 8, 11}, {11, 3, 5}}},
    /* 169 */ {4, {{0, 2, 5}, {3, 1, 4}, {4, 8, 11}, {11, 3, 4}}},
    /* 170 */ {2, {{3, 0, 8}, {8, 11, 3}}},
    /* 171 */ {3, {{3, 1, 4}, {4, 8, 11}, {11, 3, 4}}},
    /* 172 */ {4, {{1, 2, 5}, {5, 8, 11}, {11, 6, 1}, {1, 5, 11}}},
    /* 173 */ {3, {{0, 2, 5}, {8, 11, 6}, {6, 4, 8}}},
    /* 174 */ {3, {{1, 0, 8}, {8, 11, 6}, {6, 1, 8}}},
    /* 175 */ {2, {{8, 11, 6}, {6, 4, 8}}},
    /* 176 */ {3, {{9, 11, 7}, {7, 5, 4}, {4, 9, 7}}},
    /* 177 */ {4, {{0, 1, 9}, {9, 11, 7}, {7, 5, 0}, {0, 9, 7}}},
    /* 178 */ {4, {{2, 0, 4}, {4, 9, 11}, {11, 7, 2}, {2, 4, 11}}},
    /* 179 */ {3, {{2, 1, 9}, {9, 11, 7}, {7, 2, 9}}},
    /* 180 */ {4, {{1, 3, 7}, {7, 5, 4}, {4, 1, 7}, {9, 11, 6}}},
    /* 181 */ {3, {{0, 3, 7}, {7, 5, 0}, {9, 11, 6}}},
    /* 182 */ {3, {{2, 3, 7}, {1, 0, 4}, {9, 11, 6}}},
    /* 183 */ {2, {{2, 3, 7}, {9, 11, 6}}},
    /* 184 */ {4, {{3, 2, 5}, {5, 4, 9}, {9, 11, 3}, {3, 5, 9}}},
    /* 185 */ {3, {{0, 2, 5}, {3, 1, 9}, {9, 11, 3}}},
    /* 186 */ {3, {{3, 0, 4}, {4, 9, 11}, {11, 3, 4}}},
    /* 187 */ {2, {{3, 1, 9}, {9, 11, 3}}},
    /* 188 */ {3, {{1, 2, 5}, {5, 4, 1}, {9, 11, 6}}},
    /* 189 */ {2, {{0, 2, 5}, {9, 11, 6}}},
    /* 190 */ {2, {{1, 0, 4}, {9, 11, 6}}},
    /* 191 */ {1, {{9, 11, 6}}},
    /* 192 */ {2, {{10, 9, 6}, {6, 7, 10}}},
    /* 193 */ {5, {{0, 1, 6}, {6, 7, 10}, {10, 9, 4}, {4, 0, 6}, {6, 10, 4}}},
    /* 194 */ {5, {{2, 0, 5}, {5, 10, 9}, {9, 6, 7}, {7, 2, 5}, {5, 9, 7}}},
    /* 195 */ {4, {{2, 1, 6}, {6, 7, 2}, {10, 9, 4}, {4, 5, 10}}},
    /* 196 */ {3, {{1, 3, 7}, {7, 10, 9}, {9, 1, 7}}},
    /* 197 */ {4, {{0, 3, 7}, {7, 10, 9}, {9, 4, 0}, {0, 7, 9}}},
    /* 198 */ {4, {{2, 3, 7}, {1, 0, 5}, {5, 10, 9}, {9, 1, 5}}},
    /* 199 */ {3, {{2, 3, 7}, {10, 9, 4}, {4, 5, 10}}},
    /* 200 */ {3, {{3, 2, 10}, {10, 9, 6}, {6, 3, 10}}},
    /* 201 */ {4, {{0, 2, 10}, {10, 9, 4}, {4, 0, 10}, {3, 1, 6}}},
    /* 202 */ {4, {{3, 0, 5}, {5, 10, 9}, {9, 6, 3}, {3, 5, 9}}},
    /* 203 */ {3, {{3, 1, 6}, {10, 9, 4}, {4, 5, 10}}},
    /* 204 */ {2, {{1, 2, 10}, {10, 9, 1}}},
    /* 205 */ {3, {{0, 2, 10}, {10, 9, 4}, {4, 0, 10}}},
    /* 206 */ {3, {{1, 0, 5}, {5, 10, 9}, {9, 1, 5}}},
    /* 207 */ {2, {{10, 9, 4}, {4, 5, 10}}},
    /* 208 */ {3, {{10, 8, 4}, {4, 6, 7}, {7, 10, 4}}},
    /* 209 */ {4, {{0, 1, 6}, {6, 7, 10}, {10, 8, 0}, {0, 6, 10}}},
    /* 210 */ {4, {{2, 0, 4}, {4, 6, 7}, {7, 2, 4}, {10, 8, 5}}},
    /* 211 */ {3, {{2, 1, 6}, {6, 7, 2}, {10, 8, 5}}},
    /* 212 */ {4, {{1, 3, 7}, {7, 10, 8}, {8, 4, 1}, {1, 7, 8}}},
    /* 213 */ {3, {{0, 3, 7}, {7, 10, 8}, {8, 0, 7}}},
    /* 214 */ {3, {{2, 3, 7}, {1, 0, 4}, {10, 8, 5}}},
    /* 215 */ {2, {{2, 3, 7}, {10, 8, 5}}},
    /* 216 */ {4, {{3, 2, 10}, {10, 8, 4}, {4, 6, 3}, {3, 10, 4}}},
    /* 217 */ {3, {{0, 2, 10}, {10, 8, 0}, {3, 1, 6}}},
    /* 218 */ {3, {{3, 0, 4}, {4, 6, 3}, {10, 8, 5}}},
    /* 219 */ {2, {{3, 1, 6}, {10, 8, 5}}},
    /* 220 */ {3, {{1, 2, 10}, {10, 8, 4}, {4, 1, 10}}},
    /* 221 */ {2, {{0, 2, 10}, {10, 8, 0}}},
    /* 222 */ {2, {{1, 0, 4}, {10, 8, 5}}},
    /* 223 */ {1, {{10, 8, 5}}},
    /* 224 */ {3, {{8, 9, 6}, {6, 7, 5}, {5, 8, 6}}},
    /* 225 */ {4, {{0, 1, 6}, {6, 7, 5}, {5, 0, 6}, {8, 9, 4}}},
    /* 226 */ {4, {{2, 0, 8}, {8, 9, 6}, {6, 7, 2}, {2, 8, 6}}},
    /* 227 */ {3, {{2, 1, 6}, {6, 7, 2}, {8, 9, 4}}},
    /* 228 */ {4, {{1, 3, 7}, {7, 5, 8}, {8, 9, 1}, {1, 7, 8}}},
    /* 229 */ {3, {{0, 3, 7}, {7, 5, 0}, {8, 9, 4}}},
    /* 230 */ {3, {{2, 3, 7}, {1, 0, 8}, {8, 9, 1}}},
    /* 231 */ {2, {{2, 3, 7}, {8, 9, 4}}},
    /* 232 */ {4, {{3, 2, 5}, {5, 8, 9}, {9, 6, 3}, {3, 5, 9}}},
    /* 233 */ {3, {{0, 2, 5}, {3, 1, 6}, {8, 9, 4}}},
    /* 234 */ {3, {{3, 0, 8}, {8, 9, 6}, {6, 3, 8}}},
    /* 235 */ {2, {{3, 1, 6}, {8, 9, 4}}},
    /* 236 */ {3, {{1, 2, 5}, {5, 8, 9}, {9, 1, 5}}},
    /* 237 */ {2, {{0, 2, 5}, {8, 9, 4}}},
    /* 238 */ {2, {{1, 0, 8}, {8, 9, 1}}},
    /* 239 */ {1, {{8, 9, 4}}},
    /* 240 */ {2, {{5, 4, 6}, {6, 7, 5}}},
    /* 241 */ {3, {{0, 1, 6}, {6, 7, 5}, {5, 0, 6}}},
    /* 242 */ {3, {{2, 0, 4}, {4, 6, 7}, {7, 2, 4}}},
    /* 243 */ {2, {{2, 1, 6}, {6, 7, 2}}},
    /* 244 */ {3, {{1, 3, 7}, {7, 5, 4}, {4, 1, 7}}},
    /* 245 */ {2, {{0, 3, 7}, {7, 5, 0}}},
    /* 246 */ {2, {{2, 3, 7}, {1, 0, 4}}},
    /* 247 */ {1, {{2, 3, 7}}},
    /* 248 */ {3, {{3, 2, 5}, {5, 4, 6}, {6, 3, 5}}},
    /* 249 */ {2, {{0, 2, 5}, {3, 1, 6}}},
    /* 250 */ {2, {{3, 0, 4}, {4, 6, 3}}},
    /* 251 */ {1, {{3, 1, 6}}},
    /* 252 */ {2, {{1, 2, 5}, {5, 4, 1}}},
    /* 253 */ {1, {{0, 2, 5}}},
    /* 254 */ {1, {{1, 0, 4}}},
    /* 255 */ {0, {}},
};

// The faces of the cube edge e lies on, one bit per face (bit 2 * axis + side; axis 0 is x).
int edgeFaces(int e) {
    // Edge 0 joins corners 0 and 1, which agree in x = 0 and y = 0, so it gets bits 0 and 2, the
    // value 5. Edge 11 joins 6 and 7, which agree in x = 1 and y = 1, and gets bits 1 and 3, the
    // value 10.
    int faces = 0;
    for (int axis = 0; axis < 3; ++axis) {
        // Corner numbers are 4 * x + 2 * y + z, so axis 0 is read from bit 2 and axis 2 from bit
        // 0.
        const int a = (McEdges[e][0] >> (2 - axis)) & 1;
        const int b = (McEdges[e][1] >> (2 - axis)) & 1;
        // The ends of a cube edge differ along one axis and agree along the other two, so exactly
        // two bits are set; the agreed coordinate picks the side.
        if (a == b) {
            faces |= 1 << (2 * axis + a);
        }
    }
    return faces;
}

// Two points on a common face matter because a chord between them lies in that face, where the
// neighbouring cube can draw the same chord. That mesh edge would then belong to more than two
// triangles. Edges 0 and 2 share the face x = 0 (5 & 33 = 1); edges 2 and 6 share none (33 & 24 =
// 0).
bool onOneFace(int edgeA, int edgeB) {
    return (edgeFaces(edgeA) & edgeFaces(edgeB)) != 0;
}

// Whether some segment of the case's triangles is a chord (its reverse is drawn too) between
// two points on one face.
bool hasFaceChord(const McCase& entry) {
    // Indexed by start and end point, so direction is kept. Triangles of one orientation pass a
    // shared side in opposite directions, which is how chords are told from the outline: in case 3
    // the side 2-4 is drawn as 4 to 2 and as 2 to 4, while 2 to 1 has no reverse.
    bool drawn[McEdgeCount][McEdgeCount] = {};
    for (int t = 0; t < entry.triangleCount; ++t) {
        for (int i = 0; i < 3; ++i) {
            drawn[entry.triangles[t][i]][entry.triangles[t][(i + 1) % 3]] = true;
        }
    }
    for (int a = 0; a < McEdgeCount; ++a) {
        // The test is the same for both directions, so each pair is looked at once. Case 6 answers
        // true here: its last two triangles share the side 0-2, and both edges lie on the face x =
        // 0.
        for (int b = a + 1; b < McEdgeCount; ++b) {
            if (drawn[a][b] && drawn[b][a] && onOneFace(a, b)) {
                return true;
            }
        }
    }
    return false;
}

// The boundary loops of a case's triangles, in the order their first points appear in the
// triangles, each in the direction of the triangles' edges: loops holds the points of every
// loop one after another, loopEnds where each ends. Returns the number of loops.
int boundaryLoops(const McCase& entry, int (&loops)[McEdgeCount], int (&loopEnds)[McEdgeCount]) {
    // The point that follows each point on its boundary; -1 stays for cube edges that carry no
    // point in this case.
    int next[McEdgeCount];
    std::fill(std::begin(next), std::end(next), -1);
    bool drawn[McEdgeCount][McEdgeCount] = {};
    for (int t = 0; t < entry.triangleCount; ++t) {
        for (int i = 0; i < 3; ++i) {
            drawn[entry.triangles[t][i]][entry.triangles[t][(i + 1) % 3]] = true;
        }
    }
    // Each crossed edge holds one point, which lies on two faces and so on exactly one
    // boundary segment leaving it: the loops are simple.
    for (int a = 0; a < McEdgeCount; ++a) {
        for (int b = 0; b < McEdgeCount; ++b) {
            // A side drawn one way only is outline, and chords cancel out. For case 6 this leaves
            // 2 to 3, 3 to 6, 6 to 1, 1 to 0, 0 to 5 and 5 to 2, a single loop of six points.
            if (drawn[a][b] && !drawn[b][a]) {
                next[a] = b;
            }
        }
    }
    // Each cube edge is walked at most once over all loops, so n cannot pass McEdgeCount, the size
    // of loops.
    bool walked[McEdgeCount] = {};
    int count = 0;
    int n = 0;
    // Starting points are taken in triangle order and not by edge number, which fixes both the
    // order of the loops and the point each one begins with. Callers' triangulations depend on
    // that starting point.
    for (int t = 0; t < entry.triangleCount; ++t) {
        for (int i = 0; i < 3; ++i) {
            const int startEdge = entry.triangles[t][i];
            if (walked[startEdge] || next[startEdge] < 0) {
                continue;
            }
            // Follows the boundary until it comes back to the starting point, the first one found
            // already walked. This relies on the segments forming closed loops; a missing
            // successor would index with -1.
            for (int e = startEdge; !walked[e]; e = next[e]) {
                walked[e] = true;
                loops[n++] = e;
            }
            // Ends are running totals, so a loop begins where the previous one ended. Case 24
            // gives loops 3, 2, 7, 9, 8, 4 with ends 3 and 6.
            loopEnds[count++] = n;
        }
    }
    // Cases without triangles, 0 and 255, return 0 and leave both arrays unset, so callers may
    // read only the first count ends.
    return count;
}

// Appends to result the triangles of the loop of n points with the fewest chords between two
// points on one face (faces: the face bits of each point), each in loop order so that the
// normals keep their side, and returns the number of such chords.
int triangulateLoop(const int* loop, const int* faces, int n, McCase& result) {
    // cost[i][j]: fewest face chords triangulating loop[i..j] with loop[i]-loop[j] as its
    // base; apex[i][j] the loop position of the base's third point.
    int cost[McEdgeCount][McEdgeCount] = {};
    // Filled for spans of at least two steps. Neighbouring points need no triangle, so their cost
    // stays at the initial zero and their apex is not read.
    int apex[McEdgeCount][McEdgeCount] = {};
    // Short spans go first because a span is priced from the two shorter ones its apex leaves.
    for (int span = 2; span < n; ++span) {
        for (int a = 0; a + span < n; ++a) {
            const int b = a + span;
            // Above any real cost, since n points need at most n - 3 chords; the first k tried is
            // therefore always accepted and the apex is always set.
            cost[a][b] = McEdgeCount * McEdgeCount;
            for (int k = a + 1; k < b; ++k) {
                int c = cost[a][k] + cost[k][b];
                // The side from a to k is a chord only if it skips a point; with k = a + 1 it is a
                // segment of the loop and costs nothing, even in a face. The next line does the
                // same for the side from k to b.
                c += (k - a > 1 && (faces[a] & faces[k]) != 0) ? 1 : 0;
                c += (b - k > 1 && (faces[k] & faces[b]) != 0) ? 1 : 0;
                // Strictly less, so among equal costs the smallest k stays and the result is the
                // same on every run.
                if (c < cost[a][b]) {
                    cost[a][b] = c;
                    apex[a][b] = k;
                }
            }
        }
    }
    // The triangles, base first, from a stack of spans still to split.
    int spans[McEdgeCount][2];
    // The spans waiting on the stack cover separate stretches of the loop, so there are never more
    // than n - 1 of them and McEdgeCount places are enough.
    int top = 0;
    spans[top][0] = 0;
    spans[top][1] = n - 1;
    ++top;
    while (top > 0) {
        --top;
        const int a = spans[top][0];
        const int b = spans[top][1];
        // A span of one step is a finished side. A loop of fewer than three points also stops here
        // at once, adding no triangle.
        if (b - a < 2) {
            continue;
        }
        const int k = apex[a][b];
        // Points go in as a, k, b, the direction of the loop. Case 6 with its loop 2, 3, 6, 1, 0,
        // 5 becomes 2-3-5, 3-6-5, 6-1-5 and 1-0-5; its chords 3-5, 6-5 and 1-5 lie in no face, so
        // the cost is 0.
        result.triangles[result.triangleCount++] = {static_cast<uint8_t>(loop[a]),
                                                    static_cast<uint8_t>(loop[k]),
                                                    static_cast<uint8_t>(loop[b])};
        // The span popped above has been copied to a and b, so its place can be reused. The part
        // before k is pushed last and is split first.
        spans[top][0] = k;
        spans[top][1] = b;
        ++top;
        spans[top][0] = a;
        spans[top][1] = k;
        ++top;
    }
    // The base from the last point back to the first closes the loop and is not a chord, so it is
    // never counted. The test on n also keeps an empty loop from indexing with -1.
    return n >= 3 ? cost[0][n - 1] : 0;
}

// Triangulates each boundary loop of the case's triangles with the fewest chords between
// points on one face (none for every case of the table).
McCase withChordsOffFaces(const McCase& entry) {
    int loops[McEdgeCount];
    int loopEnds[McEdgeCount];
    const int loopCount = boundaryLoops(entry, loops, loopEnds);
    McCase result;
    int faces[McEdgeCount];
    // The step sets begin from the end of the loop just done before l moves on; swapping the two
    // would skip a loop.
    for (int l = 0, begin = 0; l < loopCount; begin = loopEnds[l], ++l) {
        for (int i = begin; i < loopEnds[l]; ++i) {
            faces[i] = edgeFaces(loops[i]);
        }
        // Loops and faces run in parallel, so both are shifted by begin. The loops' triangles pile
        // up in the one result, and a loop of n points gives n - 2 of them, as many as the row
        // had.
        triangulateLoop(loops + begin, faces + begin, loopEnds[l] - begin, result);
    }
    return result;
}

} // namespace

// Shared by every lookup and filled only by buildMcCaseTable. It is rewritten in place, so no
// other thread may be reading it during a build.
McCaseTable mcCaseTable;

void buildMcCaseTable(bool chordsOffFaces) {
    // The entry count doubles as the write position below. Starting from a fresh table lets a
    // second call, perhaps with the other setting, overwrite the entries instead of running on
    // past them.
    mcCaseTable = McCaseTable{};
    for (const McCase& row : CaseRows) {
        // Row i has to land at index i, because lookups use the corner bits as the index. Rows
        // without a chord in a face are copied unchanged even with chordsOffFaces on, so their
        // triangles keep the order and diagonals of the constant table.
        mcCaseTable.entries[static_cast<size_t>(mcCaseTable.entryCount)] =
            chordsOffFaces && hasFaceChord(row) ? withChordsOffFaces(row) : row;
        ++mcCaseTable.entryCount;
    }
}

// sameEdge maps each crossed edge to the edge that stands for its crossing: itself when the
// crossing is its own, or one common edge for all that share it. The values are used as array
// indices, so for crossed edges they must lie in 0 to McEdgeCount - 1. Returns how many triangles
// were put into out; places beyond that are left untouched.
int mergedCaseTriangles(uint8_t caseIndex, const int8_t (&sameEdge)[McEdgeCount],
                        McTriangle (&out)[McMaxTriangles]) {
    const McCase& entry = mcCaseTable.entries[caseIndex];
    int loops[McEdgeCount];
    int loopEnds[McEdgeCount];
    const int loopCount = boundaryLoops(entry, loops, loopEnds);
    McCase result;
    for (int l = 0, begin = 0; l < loopCount; begin = loopEnds[l], ++l) {
        // The loop with each run of points of one crossing as one point, on the faces of all.
        int merged[McEdgeCount];
        int faces[McEdgeCount];
        int n = 0;
        for (int i = begin; i < loopEnds[l]; ++i) {
            const int e = sameEdge[loops[i]];
            // Case 3 has the loop 2, 1, 4, 5. If sameEdge sends 5 to 4, the points 4 and 5 become
            // one, leaving 2, 1, 4, and the merged point lies on the faces of both: 20 | 36 = 52.
            if (n > 0 && merged[n - 1] == e) {
                faces[n - 1] |= edgeFaces(loops[i]);
                continue;
            }
            merged[n] = e;
            faces[n] = edgeFaces(loops[i]);
            ++n;
        }
        // A run can straddle the place where the loop was cut open. With 5 sent to 2 in the same
        // loop, the list is 2, 1, 4, 2; the last point folds into the first, which takes over its
        // faces. A loop merged into a single point is left at n = 1.
        if (n > 1 && merged[n - 1] == merged[0]) {
            faces[0] |= faces[n - 1];
            --n;
        }
        bool simple = true;
        for (int i = 0; i < n; ++i) {
            // Neighbours are already distinct, so a repeat found here is a loop touching itself.
            // Case 15 with its loop 4, 5, 7, 6 and 7 sent to 4 reads 4, 5, 4, 6, which has no
            // triangulation as a simple polygon.
            for (int j = i + 1; j < n; ++j) {
                simple = simple && merged[i] != merged[j];
            }
        }
        if (!simple) {
            // A crossing twice apart in one loop: the table's triangles of the loop, as they
            // stand (the welding drops those that collapse).
            for (int t = 0; t < entry.triangleCount; ++t) {
                // The first point is enough to place a triangle, since no triangle of a case joins
                // two loops.
                if (std::find(loops + begin, loops + loopEnds[l], entry.triangles[t][0]) !=
                    loops + loopEnds[l]) {
                    result.triangles[result.triangleCount++] = entry.triangles[t];
                }
            }
            continue;
        }
        McCase anew;
        // Done even if the table's triangles end up being used, because its chord count is the
        // mark they have to meet.
        const int fewest = triangulateLoop(merged, faces, n, anew);
        // The table's triangles of the loop stay where, collapsed, they triangulate the shorter
        // loop with no more face chords: each segment of it drawn once, each chord once either
        // way.
        int drawn[McEdgeCount][McEdgeCount] = {};
        int faceOf[McEdgeCount] = {};
        for (int i = 0; i < n; ++i) {
            faceOf[merged[i]] = faces[i];
        }
        McCase table;
        for (int t = 0; t < entry.triangleCount; ++t) {
            const McTriangle& triangle = entry.triangles[t];
            if (std::find(loops + begin, loops + loopEnds[l], triangle[0]) == loops + loopEnds[l]) {
                continue;
            }
            // Kept with its own edge numbers and even if it collapses, so the table's choice can
            // return triangles with repeated crossings. The new triangulation uses the
            // representative edges and has no such triangles.
            table.triangles[table.triangleCount++] = triangle;
            const int p[3] = {sameEdge[triangle[0]], sameEdge[triangle[1]], sameEdge[triangle[2]]};
            // A triangle with two equal points has no area and is left out of the count, as its
            // sides would look like chords or doubled segments.
            if (p[0] != p[1] && p[1] != p[2] && p[2] != p[0]) {
                for (int i = 0; i < 3; ++i) {
                    ++drawn[p[i]][p[(i + 1) % 3]];
                }
            }
        }
        bool keepsTable = true;
        int chords = 0;
        for (int a = 0; a < McEdgeCount; ++a) {
            for (int b = 0; b < McEdgeCount; ++b) {
                keepsTable = keepsTable && drawn[a][b] <= 1;
                // Both directions once each means a chord; a < b counts it a single time. Merged
                // points carry the faces of all their edges, so a chord that was off the faces in
                // the table can lie in one now.
                if (drawn[a][b] == 1 && drawn[b][a] == 1 && a < b) {
                    chords += (faceOf[a] & faceOf[b]) != 0 ? 1 : 0;
                }
                // A side without its reverse must be a step of the merged loop in the loop's own
                // direction. Anything else means the collapsed triangles leave a gap or fold over.
                if (drawn[a][b] == 1 && drawn[b][a] == 0) {
                    bool isSegment = false;
                    for (int i = 0; i < n; ++i) {
                        isSegment = isSegment || (merged[i] == a && merged[(i + 1) % n] == b);
                    }
                    keepsTable = keepsTable && isSegment && n >= 3;
                }
            }
        }
        // Ties go to the table. For case 6 with nothing merged and its constant row in the table,
        // the chord 0-2 gives chords = 1 against fewest = 0, so the new triangles are taken. With
        // fewer than three points left, every triangle collapses, both counts are 0 and the
        // table's triangles pass through.
        const McCase& chosen = keepsTable && chords <= fewest ? table : anew;
        std::copy(chosen.triangles, chosen.triangles + chosen.triangleCount,
                  result.triangles + result.triangleCount);
        result.triangleCount = static_cast<uint8_t>(result.triangleCount + chosen.triangleCount);
    }
    // The result fits into out: merging only shortens loops, so a loop never yields more triangles
    // than the table row holds for it.
    std::copy(result.triangles, result.triangles + result.triangleCount, out);
    return result.triangleCount;
}
