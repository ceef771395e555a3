#!/usr/bin/python3
"""Runs MongoDB's unified-format CRUD tests against a server, through pymongo.

    crud_uyum.py --uri mongodb://127.0.0.1:PORT/ [--dizin DIR] [--esik 0.90] [-v] [FILE ...]

DIR holds the *.json tests (default: ../shared/mongodb-crud-unified beside the
repository). A test runs when its requirements hold for a standalone server of
the version the server reports; every other test is skipped with the reason.
The script prints one line per failure, refusal and skip, then the totals, and
exits non-zero when the share of passing tests among those run is below the
bound, a test the store refuses as documented counting as not passing.

Operations are sent as the commands a driver sends (find, update,
findAndModify, ...), built here, so that every option of the tests reaches
the server whatever the installed pymongo supports; pymongo carries them
(connection, BSON, command monitoring).
"""

import argparse
import copy
import glob
import os
import re
import sys
import traceback

from bson import json_util, SON
from bson.codec_options import CodecOptions
from bson.decimal128 import Decimal128
from bson.int64 import Int64
from bson.json_util import JSONOptions, JSONMode
from bson.objectid import ObjectId
import pymongo
from pymongo import monitoring
from pymongo.errors import OperationFailure

KOK = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VARSAYILAN_DIZIN = os.path.join(os.path.dirname(KOK), "shared", "mongodb-crud-unified")
JSON_SECENEK = JSONOptions(json_mode=JSONMode.CANONICAL, document_class=SON)

# Tests whose operations need what a standalone server of this kind cannot
# give, by operation name.
DESTEKSIZ_ISLEM = {
    "failPoint": "needs configureFailPoint, a test-only command of MongoDB's own builds",
    "clientBulkWrite": "needs the bulkWrite command of MongoDB 8.0",
}


class Atla(Exception):
    pass


class Reddedildi(Exception):
    """The server refused, as documented, a feature the store does not have."""


# What the store refuses with CommandNotSupported (115) instead of doing it
# differently than asked. A test that needs one counts as refused when the
# server does refuse it; were the operation to succeed, the test runs on and
# must pass like any other.
def reddedilen_ozellik(test):
    bulunan = []

    def gez(d):
        if isinstance(d, dict):
            for k, v in d.items():
                if k == "collation" and v != {"locale": "simple"}:
                    bulunan.append("collation other than simple")
                elif k == "validator":
                    bulunan.append("document validation")
                elif k == "viewOn":
                    bulunan.append("views")
                gez(v)
        elif isinstance(d, list):
            for e in d:
                gez(e)

    for op in test["operations"]:
        gez(op.get("arguments"))
    return ", ".join(sorted(set(bulunan))) or None


class IstemciHatasi(Exception):
    """An error a driver raises itself, before anything reaches the server."""


class SunucuHatasi(Exception):
    def __init__(self, kod, ad, mesaj, cevap, sonuc=None):
        super().__init__(mesaj)
        self.kod = kod
        self.ad = ad
        self.mesaj = mesaj
        self.cevap = cevap
        self.sonuc = sonuc


class Dinleyici(monitoring.CommandListener):
    def __init__(self):
        self.olaylar = []
        self.acik = False

    def started(self, olay):
        if self.acik:
            self.olaylar.append(("started", olay.command_name, olay.database_name, copy.deepcopy(olay.command)))

    def succeeded(self, olay):
        if self.acik:
            self.olaylar.append(("succeeded", olay.command_name, None, olay.reply))

    def failed(self, olay):
        if self.acik:
            self.olaylar.append(("failed", olay.command_name, None, olay.failure))


# ------------------------------------------------------------------ matching

def sayi_mi(v):
    return isinstance(v, (int, float, Int64)) and not isinstance(v, bool)


TUR_ADLARI = {
    "double": lambda v: isinstance(v, float),
    "string": lambda v: isinstance(v, str),
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "binData": lambda v: isinstance(v, bytes),
    "objectId": lambda v: isinstance(v, ObjectId),
    "bool": lambda v: isinstance(v, bool),
    "date": lambda v: type(v).__name__ == "datetime",
    "null": lambda v: v is None,
    "int": lambda v: isinstance(v, int) and not isinstance(v, (bool, Int64)),
    "long": lambda v: isinstance(v, Int64) or (isinstance(v, int) and not isinstance(v, bool)),
    "decimal": lambda v: isinstance(v, Decimal128),
}


def eslesir(beklenen, gercek, kok=True, yol="", yok=object()):
    """None when `gercek` matches `beklenen`, else the reason."""
    if isinstance(beklenen, dict) and len(beklenen) == 1 and next(iter(beklenen)).startswith("$$"):
        islec, arg = next(iter(beklenen.items()))
        if islec == "$$exists":
            return None if (gercek is not yok) == arg else f"{yol}: exists should be {arg}"
        if gercek is yok and islec != "$$unsetOrMatches":
            return f"{yol}: missing"
        if islec == "$$type":
            adlar = arg if isinstance(arg, list) else [arg]
            return None if any(TUR_ADLARI.get(a, lambda v: False)(gercek) for a in adlar) else \
                f"{yol}: type {type(gercek).__name__} is not {adlar}"
        if islec == "$$unsetOrMatches":
            return None if gercek is yok else eslesir(arg, gercek, kok, yol, yok)
        if islec == "$$lte":
            return None if sayi_mi(gercek) and gercek <= arg else f"{yol}: {gercek!r} > {arg!r}"
        raise Atla(f"matching operator {islec} is not built into this runner")
    if gercek is yok:
        return f"{yol}: missing"
    if isinstance(beklenen, dict):
        if not isinstance(gercek, dict):
            return f"{yol}: expected a document, got {gercek!r}"
        for k, v in beklenen.items():
            h = eslesir(v, gercek.get(k, yok) if k in gercek else yok, False, f"{yol}.{k}", yok)
            if h:
                return h
        if not kok:
            fazla = [k for k in gercek if k not in beklenen]
            if fazla:
                return f"{yol}: unexpected fields {fazla}"
        return None
    if isinstance(beklenen, list):
        if not isinstance(gercek, list):
            return f"{yol}: expected an array, got {gercek!r}"
        if len(beklenen) != len(gercek):
            return f"{yol}: {len(gercek)} elements instead of {len(beklenen)}: {gercek!r}"
        for i, (b, g) in enumerate(zip(beklenen, gercek)):
            h = eslesir(b, g, kok and isinstance(b, dict), f"{yol}[{i}]", yok)
            if h:
                return h
        return None
    if sayi_mi(beklenen) and sayi_mi(gercek):
        return None if beklenen == gercek else f"{yol}: {gercek!r} != {beklenen!r}"
    if type(beklenen) != type(gercek) and not (isinstance(beklenen, int) and isinstance(gercek, int)):
        return f"{yol}: {gercek!r} ({type(gercek).__name__}) != {beklenen!r} ({type(beklenen).__name__})"
    return None if beklenen == gercek else f"{yol}: {gercek!r} != {beklenen!r}"


# ------------------------------------------------------------------ requirements

def surum(metin):
    parcalar = [int(p) for p in re.findall(r"\d+", metin)[:3]]
    return tuple(parcalar + [0] * (3 - len(parcalar)))


def gereksinim_karsilanir(gereksinimler, sunucu_surumu):
    """None when one of the requirements holds, else why none does."""
    if not gereksinimler:
        return None
    nedenler = []
    for g in gereksinimler:
        neden = None
        for k, v in g.items():
            if k == "minServerVersion" and sunucu_surumu < surum(v):
                neden = f"needs server version >= {v}"
            elif k == "maxServerVersion" and sunucu_surumu > surum(v):
                neden = f"needs server version <= {v}"
            elif k == "topologies" and "single" not in v:
                neden = f"needs topology {v}"
            elif k == "serverless" and v == "require":
                neden = "needs a serverless instance"
            elif k == "auth" and v:
                neden = "needs authentication"
            elif k not in ("minServerVersion", "maxServerVersion", "topologies", "serverless", "auth"):
                neden = f"needs {k}"
            if neden:
                break
        if neden is None:
            return None
        nedenler.append(neden)
    return "; ".join(sorted(set(nedenler)))


# ------------------------------------------------------------------ operations

class Calistirici:
    def __init__(self, uri):
        self.uri = uri
        self.dinleyici = Dinleyici()
        self.istemci = pymongo.MongoClient(uri, event_listeners=[self.dinleyici], retryWrites=False,
                                           serverSelectionTimeoutMS=5000)
        self.yardimci = pymongo.MongoClient(uri, serverSelectionTimeoutMS=5000)
        bilgi = self.yardimci.admin.command("buildInfo")
        self.surum = surum(bilgi["version"])
        self.varliklar = {}
        # The options of the collection entity the current operation runs on.
        self.kol_secenek = {}
        self.reddedilen = None

    def kapat(self):
        self.istemci.close()
        self.yardimci.close()

    # --- commands

    def komut(self, vt, govde):
        db = self.istemci.get_database(vt, codec_options=CodecOptions(document_class=SON))
        try:
            cevap = db.command(govde)
        except OperationFailure as h:
            d = h.details or {}
            raise SunucuHatasi(h.code, d.get("codeName"), d.get("errmsg", str(h)), d)
        return cevap

    def yazma_onayi(self, govde, kol):
        """Adds the collection's write concern to a write command."""
        yo = self.kol_secenek.get("writeConcern")
        if yo is not None:
            govde["writeConcern"] = yo
        return govde

    def okuma_kaygisi(self, govde):
        """Adds the collection's read concern to a read command (aggregate
        included, also one that writes with $out or $merge), as drivers do."""
        ok = self.kol_secenek.get("readConcern")
        if ok:
            govde["readConcern"] = ok
        return govde

    def onaysiz(self, kol):
        yo = self.kol_secenek.get("writeConcern")
        return yo is not None and yo.get("w") == 0

    def yazma_hatalari(self, cevap, sonuc=None):
        hatalar = cevap.get("writeErrors")
        if hatalar:
            ilk = hatalar[0]
            raise SunucuHatasi(ilk.get("code"), ilk.get("codeName"), ilk.get("errmsg", ""), cevap, sonuc)

    def imlec(self, vt, kol, cevap, parti=None, aciklama=None):
        belgeler = list(cevap["cursor"]["firstBatch"])
        kimlik = cevap["cursor"]["id"]
        while kimlik:
            govde = SON([("getMore", Int64(kimlik)), ("collection", kol)])
            if parti:
                govde["batchSize"] = parti
            if aciklama is not None:
                govde["comment"] = aciklama
            c = self.komut(vt, govde)
            belgeler.extend(c["cursor"]["nextBatch"])
            kimlik = c["cursor"]["id"]
        return belgeler

    # --- the operations of the format

    def islem(self, ad, nesne, arg):
        if ad in DESTEKSIZ_ISLEM:
            raise Atla(DESTEKSIZ_ISLEM[ad])
        hedef = self.varliklar[nesne]
        tur, bilgi = hedef
        arg = dict(arg or {})
        arg.pop("session", None)
        # rawData reaches only servers of 8.2 and later; drivers leave it out
        # for older ones.
        if "rawData" in arg:
            if self.surum >= (8, 2, 0):
                raise Atla("the rawData option of 8.2 servers is not built into this runner")
            arg.pop("rawData")
        if tur == "database":
            return self.vt_islemi(ad, bilgi, arg)
        if tur == "collection":
            self.kol_secenek = bilgi["secenek"]
            return self.kol_islemi(ad, bilgi["vt"], bilgi["ad"], arg)
        raise Atla(f"operation {ad} on a {tur} is not built into this runner")

    def ortak_secenekler(self, govde, arg, adlar=("comment", "hint", "collation", "let", "maxTimeMS",
                                                 "allowDiskUse", "bypassDocumentValidation")):
        for a in adlar:
            if a in arg:
                govde[a] = arg.pop(a)

    @staticmethod
    def imlec_secenegi(boru, parti):
        """The cursor document of an aggregate: a pipeline that writes ($out,
        $merge) returns no documents, so drivers leave its batch size out."""
        son = boru[-1] if boru else {}
        if parti is None or (isinstance(son, dict) and ("$out" in son or "$merge" in son)):
            return SON()
        return SON([("batchSize", parti)])

    def vt_islemi(self, ad, vt, arg):
        if ad == "aggregate":
            boru = arg.pop("pipeline")
            govde = SON([("aggregate", 1), ("pipeline", boru),
                         ("cursor", self.imlec_secenegi(boru, arg.pop("batchSize", None)))])
            self.ortak_secenekler(govde, arg)
            self.bilinmeyen(ad, arg)
            return self.imlec(vt, "$cmd.aggregate", self.komut(vt, govde))
        if ad == "createCollection":
            govde = SON([("create", arg.pop("collection"))])
            govde.update(arg)
            self.komut(vt, govde)
            return None
        if ad == "dropCollection":
            try:
                self.komut(vt, SON([("drop", arg.pop("collection"))]))
            except SunucuHatasi as h:
                if h.kod != 26:
                    raise
            return None
        if ad == "runCommand":
            return self.komut(vt, arg["command"])
        if ad == "modifyCollection":
            govde = SON([("collMod", arg.pop("collection"))])
            govde.update(arg)
            return self.komut(vt, govde)
        raise Atla(f"database operation {ad} is not built into this runner")

    def bilinmeyen(self, ad, arg):
        if arg:
            raise Atla(f"{ad} option(s) {sorted(arg)} not built into this runner")

    @staticmethod
    def islecli(belge):
        return isinstance(belge, list) or (isinstance(belge, dict) and len(belge) > 0
                                            and next(iter(belge)).startswith("$"))

    def guncelleme_ifadesi(self, tur, arg):
        """One statement of an update command, checked as a driver checks it."""
        if tur == "replaceOne":
            u = arg.pop("replacement")
            if isinstance(u, dict) and any(k.startswith("$") for k in u):
                raise IstemciHatasi("replacement document must not contain update operators")
        else:
            u = arg.pop("update")
            if not self.islecli(u):
                raise IstemciHatasi("update document must contain update operators")
        ifade = SON([("q", arg.pop("filter")), ("u", u)])
        if tur == "updateMany":
            ifade["multi"] = True
        for a in ("upsert", "arrayFilters", "hint", "collation", "sort"):
            if a in arg:
                ifade[a] = arg.pop(a)
        return ifade

    def silme_ifadesi(self, tur, arg):
        ifade = SON([("q", arg.pop("filter")), ("limit", 1 if tur == "deleteOne" else 0)])
        for a in ("hint", "collation"):
            if a in arg:
                ifade[a] = arg.pop(a)
        return ifade

    def kol_islemi(self, ad, vt, kol, arg):
        if ad in ("find", "findOne"):
            govde = SON([("find", kol), ("filter", arg.pop("filter", {}))])
            for a in ("sort", "projection", "skip", "limit", "batchSize", "min", "max", "returnKey",
                      "showRecordId", "noCursorTimeout", "allowPartialResults"):
                if a in arg:
                    govde[a] = arg.pop(a)
            if ad == "findOne":
                govde["limit"] = 1
                govde["singleBatch"] = True
            elif govde.get("limit") and govde.get("batchSize") == govde["limit"]:
                # A batch of limit + 1 lets the server close the cursor at once.
                govde["batchSize"] = govde["limit"] + 1
            self.ortak_secenekler(govde, arg)
            self.bilinmeyen(ad, arg)
            belgeler = self.imlec(vt, kol, self.komut(vt, self.okuma_kaygisi(govde)), govde.get("batchSize"), govde.get("comment"))
            if ad == "findOne":
                return belgeler[0] if belgeler else None
            return belgeler
        if ad == "aggregate":
            parti = arg.pop("batchSize", None)
            boru = arg.pop("pipeline")
            govde = SON([("aggregate", kol), ("pipeline", boru), ("cursor", self.imlec_secenegi(boru, parti))])
            self.ortak_secenekler(govde, arg)
            self.bilinmeyen(ad, arg)
            # A pipeline that writes ($out, $merge) ends without a cursor to read.
            return self.imlec(vt, kol, self.komut(vt, self.okuma_kaygisi(self.yazma_onayi(govde, kol))), parti, govde.get("comment"))
        if ad == "countDocuments":
            boru = [{"$match": arg.pop("filter", {})}]
            if "skip" in arg:
                boru.append({"$skip": arg.pop("skip")})
            if "limit" in arg:
                boru.append({"$limit": arg.pop("limit")})
            boru.append({"$group": {"_id": 1, "n": {"$sum": 1}}})
            govde = SON([("aggregate", kol), ("pipeline", boru), ("cursor", SON())])
            self.ortak_secenekler(govde, arg)
            self.bilinmeyen(ad, arg)
            sonuc = self.imlec(vt, kol, self.komut(vt, self.okuma_kaygisi(govde)))
            return sonuc[0]["n"] if sonuc else 0
        if ad in ("estimatedDocumentCount", "count"):
            govde = SON([("count", kol)])
            if ad == "count":
                govde["query"] = arg.pop("filter", {})
                for a in ("skip", "limit"):
                    if a in arg:
                        govde[a] = arg.pop(a)
            self.ortak_secenekler(govde, arg)
            self.bilinmeyen(ad, arg)
            return self.komut(vt, self.okuma_kaygisi(govde))["n"]
        if ad == "distinct":
            govde = SON([("distinct", kol), ("key", arg.pop("fieldName")), ("query", arg.pop("filter", {}))])
            self.ortak_secenekler(govde, arg)
            self.bilinmeyen(ad, arg)
            return self.komut(vt, self.okuma_kaygisi(govde))["values"]
        if ad == "insertOne":
            belge = arg.pop("document")
            if "_id" not in belge:
                belge = SON([("_id", ObjectId())] + list(belge.items()))
            govde = SON([("insert", kol), ("documents", [belge]), ("ordered", True)])
            self.ortak_secenekler(govde, arg)
            self.bilinmeyen(ad, arg)
            self.yazma_hatalari(self.komut(vt, self.yazma_onayi(govde, kol)))
            if self.onaysiz(kol):
                return {"acknowledged": False}
            return {"insertedId": belge["_id"]}
        if ad == "insertMany":
            belgeler = []
            for b in arg.pop("documents"):
                if "_id" not in b:
                    b = SON([("_id", ObjectId())] + list(b.items()))
                belgeler.append(b)
            if not belgeler:
                raise IstemciHatasi("insertMany needs at least one document")
            govde = SON([("insert", kol), ("documents", belgeler), ("ordered", arg.pop("ordered", True))])
            self.ortak_secenekler(govde, arg)
            self.bilinmeyen(ad, arg)
            cevap = self.komut(vt, self.yazma_onayi(govde, kol))
            if self.onaysiz(kol):
                return {"acknowledged": False}
            basarisiz = {h["index"] for h in cevap.get("writeErrors", [])}
            sonuc = {"insertedIds": {str(i): b["_id"] for i, b in enumerate(belgeler) if i not in basarisiz}}
            if basarisiz:
                # A failed insertMany reports like the bulk write it is.
                sonuc.update({"insertedCount": cevap["n"], "matchedCount": 0, "modifiedCount": 0, "deletedCount": 0,
                              "upsertedCount": 0, "upsertedIds": {}})
            self.yazma_hatalari(cevap, sonuc)
            return sonuc
        if ad in ("updateOne", "updateMany", "replaceOne"):
            ifade = self.guncelleme_ifadesi(ad, arg)
            govde = SON([("update", kol), ("updates", [ifade]), ("ordered", True)])
            self.ortak_secenekler(govde, arg, ("comment", "let", "bypassDocumentValidation"))
            self.bilinmeyen(ad, arg)
            cevap = self.komut(vt, self.yazma_onayi(govde, kol))
            if self.onaysiz(kol):
                return {"acknowledged": False}
            self.yazma_hatalari(cevap)
            sonuc = {"matchedCount": cevap["n"], "modifiedCount": cevap["nModified"], "upsertedCount": 0}
            if cevap.get("upserted"):
                sonuc["upsertedCount"] = 1
                sonuc["matchedCount"] = 0
                sonuc["upsertedId"] = cevap["upserted"][0]["_id"]
            return sonuc
        if ad in ("deleteOne", "deleteMany"):
            ifade = self.silme_ifadesi(ad, arg)
            govde = SON([("delete", kol), ("deletes", [ifade]), ("ordered", True)])
            self.ortak_secenekler(govde, arg, ("comment", "let"))
            self.bilinmeyen(ad, arg)
            cevap = self.komut(vt, self.yazma_onayi(govde, kol))
            if self.onaysiz(kol):
                return {"acknowledged": False}
            self.yazma_hatalari(cevap)
            return {"deletedCount": cevap["n"]}
        if ad in ("findOneAndUpdate", "findOneAndReplace", "findOneAndDelete"):
            govde = SON([("findAndModify", kol), ("query", arg.pop("filter"))])
            if ad == "findOneAndDelete":
                govde["remove"] = True
            elif ad == "findOneAndReplace":
                u = arg.pop("replacement")
                if any(k.startswith("$") for k in u):
                    raise IstemciHatasi("replacement document must not contain update operators")
                govde["update"] = u
            else:
                u = arg.pop("update")
                if not self.islecli(u):
                    raise IstemciHatasi("update document must contain update operators")
                govde["update"] = u
            if arg.pop("returnDocument", "Before") == "After":
                govde["new"] = True
            if "projection" in arg:
                govde["fields"] = arg.pop("projection")
            for a in ("sort", "upsert", "arrayFilters"):
                if a in arg:
                    govde[a] = arg.pop(a)
            self.ortak_secenekler(govde, arg)
            self.bilinmeyen(ad, arg)
            deger = self.komut(vt, self.yazma_onayi(govde, kol)).get("value")
            return None if self.onaysiz(kol) else deger
        if ad == "bulkWrite":
            return self.toplu_yaz(vt, kol, arg)
        if ad == "createIndex":
            tanim = SON([("key", arg.pop("keys"))])
            tanim["name"] = arg.pop("name", "_".join(f"{k}_{v}" for k, v in tanim["key"].items()))
            for a in ("unique", "expireAfterSeconds"):
                if a in arg:
                    tanim[a] = arg.pop(a)
            self.bilinmeyen(ad, arg)
            self.komut(vt, SON([("createIndexes", kol), ("indexes", [tanim])]))
            return tanim["name"]
        raise Atla(f"collection operation {ad} is not built into this runner")

    def toplu_yaz(self, vt, kol, arg):
        istekler = arg.pop("requests")
        sirali = arg.pop("ordered", True)
        ek = SON()
        self.ortak_secenekler(ek, arg, ("comment", "let", "bypassDocumentValidation"))
        self.bilinmeyen("bulkWrite", arg)
        ifadeler = []  # (kind, statement, position)
        for i, istek in enumerate(istekler):
            (tur, a), = istek.items()
            a = dict(a)
            if tur == "insertOne":
                b = a.pop("document")
                if "_id" not in b:
                    b = SON([("_id", ObjectId())] + list(b.items()))
                ifadeler.append(("insert", b, i))
            elif tur in ("updateOne", "updateMany", "replaceOne"):
                ifadeler.append(("update", self.guncelleme_ifadesi(tur, a), i))
            elif tur in ("deleteOne", "deleteMany"):
                ifadeler.append(("delete", self.silme_ifadesi(tur, a), i))
            else:
                raise Atla(f"bulkWrite request {tur} is not built into this runner")
        if not sirali:
            sira = {"insert": 0, "update": 1, "delete": 2}
            ifadeler.sort(key=lambda x: sira[x[0]])
        gruplar = []
        for ifade in ifadeler:
            if gruplar and gruplar[-1][0] == ifade[0]:
                gruplar[-1][1].append(ifade)
            else:
                gruplar.append((ifade[0], [ifade]))
        sonuc = {"insertedCount": 0, "matchedCount": 0, "modifiedCount": 0, "deletedCount": 0,
                 "upsertedCount": 0, "insertedIds": {}, "upsertedIds": {}}
        hata = None
        for tur, grup in gruplar:
            alan = {"insert": "documents", "update": "updates", "delete": "deletes"}[tur]
            govde = SON([(tur, kol), (alan, [g[1] for g in grup]), ("ordered", sirali)])
            govde.update(ek)
            cevap = self.komut(vt, self.yazma_onayi(govde, kol))
            basarisiz = {h["index"] for h in cevap.get("writeErrors", [])}
            if tur == "insert":
                sonuc["insertedCount"] += cevap["n"]
                for j, g in enumerate(grup):
                    if j not in basarisiz and (not sirali or not basarisiz or j < min(basarisiz)):
                        sonuc["insertedIds"][str(g[2])] = g[1]["_id"]
            elif tur == "update":
                eklenen = cevap.get("upserted", [])
                sonuc["matchedCount"] += cevap["n"] - len(eklenen)
                sonuc["modifiedCount"] += cevap["nModified"]
                sonuc["upsertedCount"] += len(eklenen)
                for e in eklenen:
                    sonuc["upsertedIds"][str(grup[e["index"]][2])] = e["_id"]
            else:
                sonuc["deletedCount"] += cevap["n"]
            if cevap.get("writeErrors"):
                ilk = cevap["writeErrors"][0]
                hata = hata or SunucuHatasi(ilk.get("code"), ilk.get("codeName"), ilk.get("errmsg", ""), cevap)
                if sirali:
                    break
        if hata:
            hata.sonuc = sonuc
            raise hata
        if self.onaysiz(kol):
            return {"acknowledged": False}
        return sonuc

    # --- a test file

    def varliklari_kur(self, tanimlar):
        self.varliklar = {}
        self.kol_secenek = {}
        for t in tanimlar:
            (tur, v), = t.items()
            if tur == "client":
                for a, deger in v.get("uriOptions", {}).items():
                    # The runner sends every command once, through
                    # Database.command, which never retries: a client
                    # without retryable reads.
                    if a == "retryReads" and deger is False:
                        continue
                    if a not in ("retryWrites", "w", "appname", "heartbeatFrequencyMS"):
                        raise Atla(f"client option {a}={deger!r} is not built into this runner")
                self.varliklar[v["id"]] = ("client", {"olaylar": "commandStartedEvent" in v.get("observeEvents", []),
                                                      "yoksay": set(v.get("ignoreCommandMonitoringEvents", []))})
            elif tur == "database":
                self.varliklar[v["id"]] = ("database", v["databaseName"])
            elif tur == "collection":
                vt = self.varliklar[v["database"]][1]
                secenek = v.get("collectionOptions", {})
                for a in secenek:
                    if a not in ("writeConcern", "readConcern"):
                        raise Atla(f"collection option {a} is not built into this runner")
                self.varliklar[v["id"]] = ("collection", {"vt": vt, "ad": v["collectionName"], "secenek": secenek})
            else:
                raise Atla(f"entity {tur} is not built into this runner")

    def baslangic_verisi(self, veriler):
        for v in veriler or []:
            db = self.yardimci[v["databaseName"]]
            db.drop_collection(v["collectionName"])
            if v.get("createOptions"):
                db.command(SON([("create", v["collectionName"])] + list(v["createOptions"].items())))
            if v["documents"]:
                db[v["collectionName"]].insert_many(v["documents"])
            elif not v.get("createOptions"):
                db.command("create", v["collectionName"])

    def test(self, dosya, test):
        self.dinleyici.olaylar = []
        self.dinleyici.acik = True
        try:
            for op in test["operations"]:
                self.bir_islem(op)
        finally:
            self.dinleyici.acik = False
        for beklenen in test.get("expectEvents", []):
            self.olaylari_dogrula(beklenen)
        for sonuc in test.get("outcome", []):
            db = self.yardimci.get_database(sonuc["databaseName"],
                                            codec_options=CodecOptions(document_class=SON))
            gercek = list(db[sonuc["collectionName"]].find({}, sort=[("_id", 1)]))
            h = eslesir(sonuc["documents"], gercek, kok=False, yol="outcome")
            if h:
                raise AssertionError(h)

    def bir_islem(self, op):
        ad = op["name"]
        if ad in DESTEKSIZ_ISLEM:
            raise Atla(DESTEKSIZ_ISLEM[ad])
        beklenen_hata = op.get("expectError")
        try:
            sonuc = self.islem(ad, op["object"], op.get("arguments"))
        except (SunucuHatasi, IstemciHatasi) as h:
            if self.reddedilen and isinstance(h, SunucuHatasi) and h.kod == 115:
                raise Reddedildi(f"{self.reddedilen}: {h.mesaj}")
            if op.get("ignoreResultAndError"):
                return
            if beklenen_hata is None:
                raise AssertionError(f"{ad} failed: {h}")
            self.hatayi_dogrula(beklenen_hata, h)
            return
        if op.get("ignoreResultAndError"):
            return
        if beklenen_hata is not None:
            raise AssertionError(f"{ad} succeeded ({sonuc!r}) where an error was expected: {beklenen_hata}")
        if "expectResult" in op:
            kok = ad not in ("distinct",)
            h = eslesir(op["expectResult"], sonuc, kok=kok, yol=ad)
            if h:
                raise AssertionError(h)
        if "saveResultAsEntity" in op:
            self.varliklar[op["saveResultAsEntity"]] = ("result", sonuc)

    def hatayi_dogrula(self, beklenen, h):
        if beklenen.get("isClientError") and not isinstance(h, IstemciHatasi):
            raise AssertionError(f"expected a client error, the server answered: {h}")
        if isinstance(h, IstemciHatasi):
            if beklenen.get("isClientError") or beklenen.get("isError") or set(beklenen) <= {"isError"}:
                return
            raise AssertionError(f"expected a server error {beklenen}, got the client error {h}")
        if "errorContains" in beklenen and beklenen["errorContains"].lower() not in h.mesaj.lower():
            raise AssertionError(f"error '{h.mesaj}' does not contain '{beklenen['errorContains']}'")
        if "errorCode" in beklenen and beklenen["errorCode"] != h.kod:
            raise AssertionError(f"error code {h.kod} ({h.mesaj}) instead of {beklenen['errorCode']}")
        if "errorCodeName" in beklenen and beklenen["errorCodeName"] != h.ad:
            raise AssertionError(f"error code name {h.ad} ({h.mesaj}) instead of {beklenen['errorCodeName']}")
        if "errorResponse" in beklenen:
            e = eslesir(beklenen["errorResponse"], h.cevap, kok=True, yol="errorResponse")
            if e:
                raise AssertionError(e)
        if "expectResult" in beklenen:
            e = eslesir(beklenen["expectResult"], h.sonuc or {}, kok=True, yol="partial result")
            if e:
                raise AssertionError(e)
        for a in ("errorLabelsContain", "errorLabelsOmit", "writeErrors", "writeConcernErrors"):
            if a in beklenen:
                raise Atla(f"expectError.{a} is not built into this runner")

    def olaylari_dogrula(self, beklenen):
        istemci = self.varliklar[beklenen["client"]][1]
        tur = beklenen.get("eventType", "command")
        if tur != "command":
            raise Atla(f"{tur} events are not built into this runner")
        gercek = []
        for olay in self.dinleyici.olaylar:
            if olay[1] in istemci["yoksay"] or olay[1] in ("hello", "isMaster", "ismaster", "buildInfo"):
                continue
            gercek.append(olay)
        istenen = beklenen["events"]
        if any(next(iter(e)) != "commandStartedEvent" for e in istenen):
            gercek_tum = gercek
        else:
            gercek_tum = [o for o in gercek if o[0] == "started"]
        if beklenen.get("ignoreExtraEvents"):
            gercek_tum = gercek_tum[:len(istenen)]
        if len(gercek_tum) != len(istenen):
            raise AssertionError(f"{len(gercek_tum)} events instead of {len(istenen)}: "
                                 f"{[o[1] for o in gercek_tum]}")
        for i, (e, g) in enumerate(zip(istenen, gercek_tum)):
            (ad, v), = e.items()
            bekl_tur = {"commandStartedEvent": "started", "commandSucceededEvent": "succeeded",
                        "commandFailedEvent": "failed"}[ad]
            if g[0] != bekl_tur:
                raise AssertionError(f"event {i}: {g[0]} {g[1]} instead of {ad}")
            if "commandName" in v and v["commandName"] != g[1]:
                raise AssertionError(f"event {i}: command {g[1]} instead of {v['commandName']}")
            if "databaseName" in v and v["databaseName"] != g[2]:
                raise AssertionError(f"event {i}: database {g[2]} instead of {v['databaseName']}")
            if "command" in v:
                h = eslesir(v["command"], g[3], kok=True, yol=f"event {i} ({g[1]})")
                if h:
                    raise AssertionError(h)
            if "reply" in v:
                h = eslesir(v["reply"], g[3], kok=True, yol=f"event {i} reply")
                if h:
                    raise AssertionError(h)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--uri", required=True)
    ap.add_argument("--dizin", default=VARSAYILAN_DIZIN)
    ap.add_argument("--esik", type=float, default=0.90)
    ap.add_argument("-v", "--ayrintili", action="store_true")
    ap.add_argument("dosyalar", nargs="*")
    a = ap.parse_args()

    dosyalar = a.dosyalar or sorted(glob.glob(os.path.join(a.dizin, "*.json")))
    if not dosyalar:
        print(f"no tests found in {a.dizin}", file=sys.stderr)
        return 2
    c = Calistirici(a.uri)
    gecen = kalan = 0
    atlanan = []
    reddedilen = []
    for yol in dosyalar:
        with open(yol) as f:
            belge = json_util.loads(f.read(), json_options=JSON_SECENEK)
        ad = os.path.basename(yol)
        dosya_nedeni = gereksinim_karsilanir(belge.get("runOnRequirements"), c.surum)
        for test in belge["tests"]:
            baslik = f"{ad}: {test['description']}"
            neden = dosya_nedeni or gereksinim_karsilanir(test.get("runOnRequirements"), c.surum)
            if neden is None and test.get("skipReason"):
                neden = "skipped by the test itself: " + test["skipReason"]
            if neden:
                atlanan.append((baslik, neden))
                continue
            try:
                c.reddedilen = reddedilen_ozellik(test)
                c.varliklari_kur(belge.get("createEntities", []))
                c.baslangic_verisi(belge.get("initialData"))
                c.test(ad, test)
            except Atla as s:
                atlanan.append((baslik, str(s)))
                continue
            except Reddedildi as r:
                reddedilen.append((baslik, str(r)))
                continue
            except AssertionError as h:
                kalan += 1
                print(f"FAIL {baslik}: {h}")
                continue
            except Exception as h:  # a crash of the runner counts as a failure
                kalan += 1
                print(f"FAIL {baslik}: {type(h).__name__}: {h}")
                if a.ayrintili:
                    traceback.print_exc()
                continue
            gecen += 1
            if a.ayrintili:
                print(f"ok   {baslik}")
    c.kapat()
    for baslik, neden in reddedilen:
        print(f"REFUSED {baslik}: {neden}")
    for baslik, neden in atlanan:
        print(f"SKIP {baslik}: {neden}")
    calisan = gecen + kalan
    oran = gecen / calisan if calisan else 0.0
    olculen = calisan + len(reddedilen)
    toplam_oran = gecen / olculen if olculen else 0.0
    print(f"\n{gecen} passed, {kalan} failed, {len(reddedilen)} refused as documented (not supported by the "
          f"store), {len(atlanan)} skipped; {oran:.1%} of the {calisan} tests run to the end pass; "
          f"counting the refused ones as failures: {toplam_oran:.1%} (bound {a.esik:.0%})")
    return 0 if olculen and toplam_oran >= a.esik else 1


if __name__ == "__main__":
    sys.exit(main())
