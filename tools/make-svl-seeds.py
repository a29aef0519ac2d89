#!/usr/bin/env python3
"""Writes the seed corpus of fuzz/svlread.cpp: small collection files.

The collection files the tests keep (tests/collection-file/data/*.svl: one
as the writer makes it, one of version 9 written by hand) and a few made
here that reach the rest of the reader: a history list with its records,
folders within folders and a '$' folder, every older cue form, a document
type with entities (which the reader refuses) and a file cut short.

    tools/make-svl-seeds.py [OUTPUT_FOLDER]    (default fuzz/seeds/svlread)
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "collection-file", "data")
DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="no" ?>\n'
TRACK = ('<ENTRY TITLE="t" AUDIO_ID="AQ"><LOCATION DIR="/:m/:" FILE="t.mp3" VOLUME="" VOLUMEID=""></LOCATION>'
         '<INFO GENRE_ID="3" COVERARTID="a/b" PLAYTIME="5" IMPORT_DATE="2001/2/3"></INFO>'
         '<TEMPO BPM="120" BPM_QUALITY="50"></TEMPO><LOUDNESS PEAK_DB="-1" PERCEIVED_DB="nan"></LOUDNESS>'
         '<CUE_V2 NAME="c" DISPL_ORDER="0" TYPE="5" START="1.5" LEN="2" REPEATS="-1" HOTCUE="0"></CUE_V2>'
         '</ENTRY>\n')
KEY = '<ENTRY><PRIMARYKEY TYPE="TRACK" KEY="/:m/:t.mp3"></PRIMARYKEY>'

SEEDS = {
    "tree.svl": DECLARATION + '<SVL VERSION="14"><COLLECTION ENTRIES="1">' + TRACK + '</COLLECTION>\n'
    '<PLAYLISTS><NODE TYPE="FOLDER" NAME="$ROOT"><SUBNODES COUNT="2">'
    '<NODE TYPE="FOLDER" NAME="a_"><SUBNODES COUNT="1"><NODE TYPE="PLAYLIST" NAME="b">'
    '<PLAYLIST ENTRIES="1" TYPE="PROTOCOL">' + KEY +
    '<EXTENDEDDATA DECK="1" DURATION="2.5" EXTENDEDTYPE="HistoryData" STARTDATE="131844" STARTTIME="3">'
    '</EXTENDEDDATA></ENTRY></PLAYLIST></NODE></SUBNODES></NODE>'
    '<NODE TYPE="FOLDER" NAME="$x"><SUBNODES><NODE TYPE="PLAYLIST" NAME="c"><PLAYLIST TYPE="DYNAMIC">'
    + KEY + '</ENTRY></PLAYLIST></NODE></SUBNODES></NODE>'
    '</SUBNODES></NODE></PLAYLISTS></SVL>\n',
    "oldforms.svl": DECLARATION + '<SVL VERSION="9"><COLLECTION><ENTRY><LOCATION DIR="/m/" FILE="o.mp3" VOLUME="">'
    '</LOCATION><CUE POINT1="1" POINT2="2" POINT3="3" POINT4="4" POINT5="5"><POINT LABEL="p" TYPE="1" POS="2">'
    '</POINT></CUE><LOOPS><LOOP START="1" END="3" REPEATS="2"></LOOP></LOOPS></ENTRY></COLLECTION>'
    '<PLAYLIST MODE="LIST" BASE_DIR="\\m\\"><MUSICFOLDERS><MUSICFOLDER DIR="\\n\\"></MUSICFOLDER></MUSICFOLDERS>'
    '<ENTRY><LOCATION DIR="/m/" FILE="p.mp3" VOLUME=""></LOCATION></ENTRY></PLAYLIST></SVL>\n',
    "doctype.svl": '<!DOCTYPE SVL [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;">]><SVL VERSION="14">'
    '<HEAD COMPANY="&b;"></HEAD></SVL>\n',
    "cut.svl": DECLARATION + '<SVL VERSION="14"><COLLECTION ENTRIES="1">' + TRACK[:120],
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "fuzz", "seeds", "svlread")
    os.makedirs(out, exist_ok=True)
    for name in sorted(os.listdir(DATA)):
        if name.endswith(".svl"):
            shutil.copyfile(os.path.join(DATA, name), os.path.join(out, name))
    for name, text in SEEDS.items():
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
