#!/usr/bin/env python3
"""Holds the server to its API reference (docs/openapi.json).

Starts the real norvel-sunucu and checks that
- the document is precise enough to be held to: numbered statuses only, unique
  operationIds, examples for every answer and request body, each valid
  against its own schema;
- the routes the server prints at start are exactly the routes described;
- exactly the operations that require the session cookie answer 401 without it;
- every route, in its main success and failure cases, answers with a status
  the document lists for it and a body (and headers) its schema accepts;
- GET /openapi.json serves the file's bytes with an ETag and 304.

Usage: api_sozlesmesi.py --sunucu <norvel-sunucu> --belge <docs/openapi.json>
"""

import argparse
import importlib.metadata
import json
import os
import signal
import sys
import time
import traceback

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import canli_sunucu  # noqa: E402

try:
    from jsonschema import Draft202012Validator
except ImportError:  # pragma: no cover
    sys.exit("python3-jsonschema (with JSON Schema 2020-12) gerekli: scripts/bagimliliklari_kur.sh kurar")

YONTEMLER = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


class Sozlesme:
    """The document and the schema checks made with it."""

    def __init__(self, belge):
        self.belge = belge
        self._dogrulayicilar = {}

    def coz(self, nesne):
        """Follows a local $ref of a response, header or parameter."""
        while isinstance(nesne, dict) and "$ref" in nesne and len(nesne) == 1:
            yol = nesne["$ref"]
            assert yol.startswith("#/"), yol
            nesne = self.belge
            for parca in yol[2:].split("/"):
                nesne = nesne[parca.replace("~1", "/").replace("~0", "~")]
        return nesne

    def hatalar(self, sema, deger):
        """The validation errors of `deger` against `sema` (whose $refs point
        into the document), as texts."""
        anahtar = json.dumps(sema, sort_keys=True)
        dogrulayici = self._dogrulayicilar.get(anahtar)
        if dogrulayici is None:
            # The schema under test sits beside the document's components, so
            # "#/components/..." resolves in it.
            kok = {"$schema": "https://json-schema.org/draft/2020-12/schema",
                   "components": self.belge.get("components", {}), "allOf": [sema]}
            dogrulayici = Draft202012Validator(kok)
            self._dogrulayicilar[anahtar] = dogrulayici
        return [f"{'/'.join(map(str, h.absolute_path)) or '(kok)'}: {h.message}"
                for h in dogrulayici.iter_errors(deger)]

    def islemler(self):
        for yol, oge in self.belge["paths"].items():
            for yontem, islem in oge.items():
                if yontem in YONTEMLER:
                    yield yol, yontem, islem

    def islem(self, yontem, yol):
        return self.belge["paths"].get(yol, {}).get(yontem.lower())

    def korumali(self, islem):
        guvenlik = islem.get("security", self.belge.get("security", []))
        return any("oturum" in g for g in guvenlik)


class Sonuclar:
    def __init__(self):
        self.gecen = 0
        self.hatalar = []

    def kontrol(self, ad, hatalar):
        if hatalar:
            self.hatalar.append((ad, hatalar))
            print(f"HATA {ad}")
            for h in hatalar:
                print(f"       {h}")
        else:
            self.gecen += 1
            print(f"ok   {ad}")


# ---------------------------------------------------------------- the document

def belge_denetimleri(s, sonuclar):
    b = s.belge
    hatalar = []
    if b.get("openapi") != "3.1.0":
        hatalar.append(f"openapi {b.get('openapi')!r}, 3.1.0 olmali")
    kimlikler = {}
    for yol, yontem, islem in s.islemler():
        ad = f"{yontem.upper()} {yol}"
        kimlik = islem.get("operationId")
        if not kimlik:
            hatalar.append(f"{ad}: operationId yok")
        elif kimlik in kimlikler:
            hatalar.append(f"{ad}: operationId {kimlik} {kimlikler[kimlik]} ile ayni")
        kimlikler[kimlik] = ad
        yanitlar = islem.get("responses", {})
        ornekli = False
        for durum, yanit in yanitlar.items():
            if not durum.isdigit():
                hatalar.append(f"{ad}: durum {durum!r} bir sayi degil")
            yanit = s.coz(yanit)
            icerik = yanit.get("content", {}).get("application/json")
            if icerik is None:
                continue
            if "example" in icerik:
                ornekli = True
                hatalar += [f"{ad} {durum} ornegi: {h}" for h in s.hatalar(icerik["schema"], icerik["example"])]
            else:
                hatalar.append(f"{ad} {durum}: yanit ornegi yok")
        if not ornekli:
            hatalar.append(f"{ad}: hicbir yanitin ornegi yok")
        if s.korumali(islem) and "401" not in yanitlar:
            hatalar.append(f"{ad}: oturum istiyor ama 401 listelenmemis")
        govde = islem.get("requestBody")
        if govde is not None:
            icerik = govde.get("content", {}).get("application/json")
            if icerik is None or "example" not in icerik:
                hatalar.append(f"{ad}: istek ornegi yok")
            else:
                hatalar += [f"{ad} istek ornegi: {h}" for h in s.hatalar(icerik["schema"], icerik["example"])]
    for ad, sema in b.get("components", {}).get("schemas", {}).items():
        if "example" in sema:
            hatalar += [f"components/schemas/{ad} ornegi: {h}" for h in s.hatalar(sema, sema["example"])]
    sonuclar.kontrol("belge: numarali durumlar, tekil operationId, ornekler kendi semalarina uyar", hatalar)


def rota_denetimi(s, sunucu, sonuclar):
    belgede = {(yontem.upper(), yol) for yol, yontem, _ in s.islemler()}
    hatalar = [f"sunucu {y} {p} rotasini sunuyor, belgede yok" for y, p in sorted(sunucu.rotalar - belgede)]
    hatalar += [f"belge {y} {p} rotasini anlatiyor, sunucuda yok" for y, p in sorted(belgede - sunucu.rotalar)]
    sonuclar.kontrol(f"rotalar: sunucunun {len(sunucu.rotalar)} rotasi belgedekilerle ayni", hatalar)


# ---------------------------------------------------------------- answers

def yanit_hatalari(s, yontem, yol, y):
    """What the document does not describe of answer `y` to `yontem yol`."""
    islem = s.islem(yontem, yol)
    if islem is None:
        return [f"{yontem} {yol} belgede yok"]
    yanit = islem.get("responses", {}).get(str(y.durum))
    if yanit is None:
        return [f"durum {y.durum} belgede yok (listelenenler: {', '.join(islem.get('responses', {}))}); govde: {y.govde[:300]!r}"]
    yanit = s.coz(yanit)
    hatalar = []
    for ad, baslik in yanit.get("headers", {}).items():
        if s.coz(baslik).get("required") and y.baslik(ad) is None:
            hatalar.append(f"belgenin her yanitta var dedigi {ad} basligi yok")
    icerik = yanit.get("content", {})
    if not icerik:
        if y.govde:
            hatalar.append(f"belge govdesiz diyor, yanitin govdesi var: {y.govde[:200]!r}")
        return hatalar
    tur = (y.baslik("content-type") or "").split(";")[0].strip()
    if tur not in icerik:
        return hatalar + [f"Content-Type {tur!r} belgede yok"]
    if tur == "application/json":
        try:
            deger = json.loads(y.govde)
        except ValueError:
            return hatalar + [f"govde JSON degil: {y.govde[:200]!r}"]
    else:
        deger = y.govde.decode("utf-8", errors="replace")
    sema_hatalari = s.hatalar(icerik[tur]["schema"], deger)
    if sema_hatalari:
        hatalar += sema_hatalari[:8] + [f"govde: {y.govde[:600]!r}"]
    return hatalar


class Calistirici:
    """Sends the cases and checks each answer against the document."""

    def __init__(self, s, sonuclar):
        self.s = s
        self.sonuclar = sonuclar
        self.durumlar = {}  # (method, path) -> statuses seen

    def post(self, ad, istemci, yol, govde, beklenen, ek=None, istek_gecerli=True):
        """POSTs `govde`, expects status `beklenen`, validates the answer; `ek`
        may check more of the parsed answer and return error texts. A body
        that succeeds is also validated against the route's request schema,
        unless `istek_gecerli` is False (a success the server grants to a
        request outside the schema). Returns the parsed answer (None when it
        is not JSON)."""
        return self.istek(ad, istemci, "POST", yol, govde, beklenen, ek, istek_gecerli=istek_gecerli)

    def istek(self, ad, istemci, yontem, yol, govde, beklenen, ek=None, basliklar=None, istek_gecerli=True):
        try:
            if yontem == "POST" and basliklar is None:
                y = istemci.post(yol, govde)
            else:
                y = istemci.istek(yontem, yol, govde, basliklar)
        except Exception as e:  # noqa: BLE001
            self.sonuclar.kontrol(f"{yontem} {yol} {ad}", [f"istek basarisiz: {e!r}"])
            return None
        hatalar = []
        if beklenen is not None and y.durum != beklenen:
            hatalar.append(f"durum {y.durum}, beklenen {beklenen}")
        hatalar += yanit_hatalari(self.s, yontem, yol, y)
        islem = self.s.islem(yontem, yol) or {}
        istek_semasi = islem.get("requestBody", {}).get("content", {}).get("application/json", {}).get("schema")
        if istek_gecerli and 200 <= y.durum < 300 and istek_semasi and isinstance(govde, (dict, list)):
            hatalar += [f"basarili istek semaya uymuyor: {h}" for h in self.s.hatalar(istek_semasi, govde)]
        deger = None
        try:
            deger = json.loads(y.govde) if y.govde else None
        except ValueError:
            pass
        if ek is not None and not hatalar:
            try:
                hatalar += ek(deger, y) or []
            except Exception:  # noqa: BLE001
                hatalar.append("ek denetim: " + traceback.format_exc(limit=2))
        self.durumlar.setdefault((yontem, yol), set()).add(y.durum)
        self.sonuclar.kontrol(f"{yontem} {yol} {y.durum} {ad}", hatalar)
        return deger


def kodlar(zarf):
    return [h.get("kod") for h in (zarf or {}).get("durum", {}).get("hatalar") or []]


def basliklar(zarf):
    return [h.get("baslik") for h in (zarf or {}).get("durum", {}).get("hatalar") or []]


def beklenen_basliklar(*beklenen):
    def ek(zarf, _):
        return [] if basliklar(zarf) == list(beklenen) else [f"hata basliklari {basliklar(zarf)}, beklenen {list(beklenen)}"]
    return ek


def beklenen_kod(kod):
    def ek(zarf, _):
        return [] if kodlar(zarf) == [kod] else [f"hata kodlari {kodlar(zarf)}, beklenen [{kod}]"]
    return ek


def guvenlik_denetimi(s, sunucu, c):
    """Exactly the operations with the session requirement answer 401 without
    a session (sent their own request example)."""
    for yol, yontem, islem in s.islemler():
        govde = islem.get("requestBody", {}).get("content", {}).get("application/json", {}).get("example")
        if yontem != "post":
            continue
        if yol == "/finans/uye-ol":
            # Its example would sign a user up: the sign-up cases cover it.
            continue
        istemci = sunucu.istemci()
        ad = "oturumsuz: " + ("401 bekleniyor" if s.korumali(islem) else "401 olmamali")
        if s.korumali(islem):
            c.post(ad, istemci, yol, govde if govde is not None else {}, 401, beklenen_kod(10010007))
        else:
            y = istemci.post(yol, govde if govde is not None else {})
            hatalar = yanit_hatalari(s, "POST", yol, y)
            try:
                if 10010007 in kodlar(json.loads(y.govde)):
                    hatalar.append("acik rota oturum istedi (10010007)")
            except ValueError:
                hatalar.append("govde JSON degil")
            c.sonuclar.kontrol(f"POST {yol} {y.durum} {ad}", hatalar)
        istemci.kapat()


def ortak_retler(s, sunucu, c):
    """Two refusals every API route gives before its handler runs: a
    cross-site request (403) and a number that cannot be stored (400)."""
    istemci = sunucu.istemci()
    for yol, yontem, islem in s.islemler():
        if yontem != "post":
            continue
        ornek = islem.get("requestBody", {}).get("content", {}).get("application/json", {}).get("example", {})
        c.istek("capraz site", istemci, "POST", yol, ornek, 403, beklenen_kod(10010021),
                {"Content-Type": "application/json", "Origin": "https://ornek.example"})
        c.post("saklanamayan sayi", istemci, yol, {"x": {"$numberDecimal": "1,5"}}, 400, beklenen_basliklar("x"))
    istemci.kapat()


def canli_durumlar(sunucu, c):
    a = sunucu.istemci()   # the owner
    b = sunucu.istemci()   # another user
    anonim = sunucu.istemci()
    P = c.post

    # users
    P("bos govde", anonim, "/finans/uye-ol", "", 400, beklenen_basliklar("istek verisi"))
    P("bos alanlar", anonim, "/finans/uye-ol", {}, 400, beklenen_basliklar("Ad", "Kullanici Adi", "E-Posta", "Parola"))
    P("parolalar farkli", anonim, "/finans/uye-ol",
      {"ad": "A", "kullaniciAdi": "x1", "eposta": "x1@example.com", "parola": "uzun-parola-1", "parolaTekrar": "uzun-parola-2"}, 400,
      beklenen_basliklar("Parolalar eslesmiyor"))
    P("gecersiz e-posta", anonim, "/finans/uye-ol",
      {"ad": "A", "kullaniciAdi": "x1", "eposta": "x1@example", "parola": "parola-1", "parolaTekrar": "parola-1"}, 400,
      beklenen_basliklar("Gecersiz e-posta formati"))
    ayse = {"ad": "Ayse", "soyad": "Yilmaz", "kullaniciAdi": "ayse", "eposta": "ayse@example.com",
            "parola": "gizli-parola", "parolaTekrar": "gizli-parola"}
    z = P("basari", a, "/finans/uye-ol", ayse, 201)
    S = z["sonuc"]["sistemId"]
    A_ID = z["sonuc"]["kullanici"]["_id"]
    z = P("ikinci kullanici", b, "/finans/uye-ol",
          {"ad": "Mehmet", "kullaniciAdi": "mehmet", "eposta": "mehmet@example.com", "parola": "parola-2", "parolaTekrar": "parola-2"}, 201)
    B_S = z["sonuc"]["sistemId"]
    B_ID = z["sonuc"]["kullanici"]["_id"]
    P("kullanici adi alinmis", anonim, "/finans/uye-ol", dict(ayse, eposta="baska@example.com"), 409, beklenen_kod(10010005))
    P("e-posta alinmis", anonim, "/finans/uye-ol", dict(ayse, kullaniciAdi="ayse2"), 409,
      beklenen_basliklar("Bu e-posta adresi zaten kullaniliyor"))

    c2 = sunucu.istemci()
    P("bos alanlar", c2, "/finans/giris-yap", {}, 400, beklenen_basliklar("Kullanici adi ve parola"))
    P("yanlis parola", c2, "/finans/giris-yap", {"kullaniciAdi": "ayse", "parola": "yanlis-parola"}, 401, beklenen_kod(10010006))
    P("bilinmeyen kullanici", c2, "/finans/giris-yap", {"kullaniciAdi": "yok", "parola": "bilinmeyen-parola"}, 401, beklenen_kod(10010006))
    P("basari", c2, "/finans/giris-yap", {"kullaniciAdi": "ayse", "parola": "gizli-parola"}, 200,
      lambda z, y: [] if "nfsid" in c2.cerezler else ["oturum cerezi gelmedi"])
    P("girisli", c2, "/finans/aktif-kullanici", None, 200)
    P("basari", c2, "/finans/cikis-yap", None, 200)
    P("cikistan sonra", c2, "/finans/aktif-kullanici", None, 401, beklenen_kod(10010007))
    P("oturumsuz da basarili", anonim, "/finans/cikis-yap", None, 200)
    # a user of its own: a changed password ends that user's other sessions
    c3 = sunucu.istemci()
    P("ucuncu kullanici", c3, "/finans/uye-ol",
      {"ad": "Zeynep", "kullaniciAdi": "zeynep", "eposta": "zeynep@example.com", "parola": "parola-3",
       "parolaTekrar": "parola-3"}, 201)
    P("yeni parola kisa", c3, "/finans/parola-degistir",
      {"parola": "parola-3", "yeniParola": "kisa", "yeniParolaTekrar": "kisa"}, 400,
      beklenen_basliklar("Yeni Parola en az 8 karakter olmali"))
    P("mevcut parola yanlis", c3, "/finans/parola-degistir",
      {"parola": "yanlis-parola", "yeniParola": "parola-33", "yeniParolaTekrar": "parola-33"}, 401,
      beklenen_kod(10010006))
    P("basari", c3, "/finans/parola-degistir",
      {"parola": "parola-3", "yeniParola": "parola-33", "yeniParolaTekrar": "parola-33"}, 200)

    # Guesses: past the limit of one name from one address the answer is 429.
    c4 = sunucu.istemci()
    for deneme in range(1, 12):
        z = P(f"sinira kadar yanlis parola ({deneme})", c4, "/finans/giris-yap",
              {"kullaniciAdi": "kilitlenen", "parola": "yanlis-parola"}, 401 if deneme == 1 else None)
        if z and z["durum"]["kodu"] == 429:
            break
    else:
        c.sonuclar.kontrol("POST /finans/giris-yap 429 cok fazla deneme", ["11 yanlis denemeden sonra da 429 yok"])
    # Sign-out everywhere: the other session of the same user ends too.
    d1, d2 = sunucu.istemci(), sunucu.istemci()
    P("dorduncu kullanici", d1, "/finans/uye-ol", {"ad": "Deniz", "kullaniciAdi": "deniz", "eposta": "deniz@example.com",
                                                    "parola": "parola-4", "parolaTekrar": "parola-4"}, 201)
    P("ikinci cihaz", d2, "/finans/giris-yap", {"kullaniciAdi": "deniz", "parola": "parola-4"}, 200)
    P("tumOturumlar", d1, "/finans/cikis-yap", {"tumOturumlar": True}, 200)
    P("oteki cihazin oturumu bitti", d2, "/finans/aktif-kullanici", None, 401, beklenen_kod(10010007))

    # Cross-site POSTs are refused before the route runs, whatever the route.
    capraz = sunucu.istemci()
    c.istek("baska kaynak", capraz, "POST", "/finans/giris-yap", {"kullaniciAdi": "ayse", "parola": "gizli-parola"}, 403,
            beklenen_kod(10010021), {"Content-Type": "application/json", "Origin": "https://ornek.example"})
    c.istek("Sec-Fetch-Site cross-site", capraz, "POST", "/finans/kayit/listele", {"sistemId": S}, 403,
            beklenen_kod(10010021), {"Content-Type": "application/json", "Sec-Fetch-Site": "cross-site"})
    c.istek("izinli kaynak", capraz, "POST", "/finans/cikis-yap", {}, 200, None,
            {"Content-Type": "application/json", "Origin": "https://localhost:4200"})

    # systems
    z = P("basari", a, "/finans/sistem/olustur", {"ad": "Ev", "aciklama": "Ortak butce"}, 201)
    S2 = z["sonuc"]["_id"]
    z = P("bos govde: varsayilanlar", a, "/finans/sistem/olustur", {}, 201,
          lambda z, y: [] if z["sonuc"]["veri"]["ad"] == "Yeni Finans Sistemi" else ["varsayilan ad yok"])
    S3 = z["sonuc"]["_id"]
    P("basari", a, "/finans/sistem/listele", None, 200, lambda z, y: [] if len(z["sonuc"]) == 3 else [f"{len(z['sonuc'])} sistem"])
    P("basari", a, "/finans/sistem/guncelle", {"sistemId": S2.upper(), "veri": {"ad": "Aile"}}, 200)
    P("sistemId yok", a, "/finans/sistem/guncelle", {"veri": {"ad": "x"}}, 400, beklenen_basliklar("sistemId"))
    P("uye degil", b, "/finans/sistem/guncelle", {"sistemId": S2, "veri": {"ad": "x"}}, 403, beklenen_kod(10010009))
    P("basari", a, "/finans/sistem/uye-ekle", {"sistemId": S2, "uyeKullaniciAdi": "mehmet"}, 200,
      lambda z, y: [] if z["sonuc"]["uyeId"] == B_ID else ["uyeId yanlis"])
    P("kullanici adi yok", a, "/finans/sistem/uye-ekle", {"sistemId": S2}, 400, beklenen_basliklar("uyeKullaniciAdi"))
    P("sistemId bozuk", a, "/finans/sistem/uye-ekle", {"sistemId": S2[:23], "uyeKullaniciAdi": "mehmet"}, 400,
      beklenen_basliklar("sistemId"))
    P("sahip degil", b, "/finans/sistem/uye-ekle", {"sistemId": S2, "uyeKullaniciAdi": "ayse"}, 403, beklenen_kod(10010009))
    P("bilinmeyen kullanici", a, "/finans/sistem/uye-ekle", {"sistemId": S2, "uyeKullaniciAdi": "yok"}, 404, beklenen_kod(10010008))
    P("uye paylasilan sistemi gorur", b, "/finans/sistem/listele", None, 200,
      lambda z, y: [] if {s["_id"] for s in z["sonuc"]} == {B_S, S2} else ["paylasilan sistem listede yok"])
    P("uyeId yok", a, "/finans/sistem/uye-cikar", {"sistemId": S2}, 400, beklenen_basliklar("uyeId"))
    P("sahip kendini cikaramaz", a, "/finans/sistem/uye-cikar", {"sistemId": S2, "uyeId": A_ID}, 400,
      beklenen_basliklar("Sahip kendini cikaramaz"))
    P("sahip degil", b, "/finans/sistem/uye-cikar", {"sistemId": S2, "uyeId": A_ID}, 403, beklenen_kod(10010009))
    P("sistemId yok", a, "/finans/sistem/sil", {}, 400, beklenen_basliklar("sistemId"))
    P("uye ama sahip degil", b, "/finans/sistem/sil", {"sistemId": S2}, 403, beklenen_kod(10010009))
    P("basari", a, "/finans/sistem/sil", {"sistemId": S3}, 200)

    # records
    kasa = {"sistemId": S, "tur": "hesap", "_senkronId": "mobil-42", "veri": {"ad": "Kasa", "bakiye": 1250.5}}
    z = P("basari", a, "/finans/kayit/ekle", kasa, 201)
    R = z["sonuc"]["_id"]
    P("tam ondalik: rakamlari oldugu gibi doner", a, "/finans/kayit/ekle",
      {"sistemId": S, "tur": "kayit", "_senkronId": "ondalik-1", "veri": {"tutar": {"$numberDecimal": "10.10"}}}, 201)
    P("tam ondalik okunur", a, "/finans/kayit/getir", {"sistemId": S, "_senkronId": "ondalik-1"}, 200,
      lambda z, y: [] if b'"tutar":10.10' in y.govde else [f"tutar tam yazilmadi: {y.govde[:300]!r}"])
    P("saklanamayan sayi", a, "/finans/kayit/ekle",
      {"sistemId": S, "tur": "kayit", "veri": {"tutar": {"$numberDecimal": "19,99"}}}, 400, beklenen_basliklar("veri.tutar"))
    P("saklanamayan sayi, oturumsuz rotada da", anonim, "/finans/sistem/listele",
      {"x": {"$numberDecimal": "1" * 40}}, 400, beklenen_basliklar("x"))
    P("veri ve parametreler null", a, "/finans/kayit/ekle", {"sistemId": S, "tur": "ozelTip", "veri": None, "parametreler": None}, 201)
    P("desteklenmeyen tur", a, "/finans/kayit/ekle", {"sistemId": S, "tur": "Hesap"}, 400, beklenen_basliklar("Gecersiz tur: Hesap"))
    P("sistemId yok", a, "/finans/kayit/ekle", {"tur": "hesap"}, 400, beklenen_basliklar("sistemId"))
    P("uye degil", b, "/finans/kayit/ekle", {"sistemId": S, "tur": "hesap"}, 403, beklenen_kod(10010009))
    P("ayni _senkronId", a, "/finans/kayit/ekle", kasa, 409, beklenen_kod(50010000))
    z = P("dizi govde, bir oge hatali", a, "/finans/kayit/toplu-ekle",
          [{"sistemId": S, "tur": "kategori", "veri": {"ad": "Market"}}, 5, {"sistemId": S, "tur": "Kategori"}], 201,
          lambda z, y: [] if (z["sonuc"]["eklenen"], z["sonuc"]["hatalaSayisi"]) == (1, 2) else [f"sonuc {z['sonuc']}"],
          istek_gecerli=False)
    R2 = z["sonuc"]["sonuclar"][0]["_id"]
    P("kayitlar anahtari, hatasiz", a, "/finans/kayit/toplu-ekle", {"kayitlar": [{"sistemId": S, "tur": "etiket"}]}, 201,
      lambda z, y: [] if z["sonuc"]["hatalar"] is None else ["hatalar null degil"])
    P("hepsi hatali", a, "/finans/kayit/toplu-ekle", {"kayitlar": [{"sistemId": B_S, "tur": "etiket"}, {"tur": "etiket"}]}, 201,
      lambda z, y: [] if z["sonuc"]["sonuclar"] is None else ["sonuclar null degil"], istek_gecerli=False)
    P("oge yok", a, "/finans/kayit/toplu-ekle", {"kayitlar": []}, 400, beklenen_basliklar("kayitlar listesi"))
    P("basari", a, "/finans/kayit/guncelle", {"sistemId": S, "_id": R, "veri": {"ad": "Kasa", "bakiye": 900}}, 200,
      lambda z, y: [] if z["sonuc"] == {"eslesen": 1, "guncellenen": 1} else [f"sonuc {z['sonuc']}"])
    P("_senkronId ile", a, "/finans/kayit/guncelle", {"sistemId": S, "_senkronId": "mobil-42", "parametreler": {"x": 1}}, 200)
    P("anahtar yok", a, "/finans/kayit/guncelle", {"sistemId": S, "veri": {}}, 400, beklenen_basliklar("_id veya _senkronId"))
    P("uye degil", b, "/finans/kayit/guncelle", {"sistemId": S, "_id": R}, 403, beklenen_kod(10010009))
    P("basari", a, "/finans/kayit/getir", {"sistemId": S, "_id": R}, 200,
      lambda z, y: [] if z["sonuc"]["_versiyon"] == 3 else [f"_versiyon {z['sonuc']['_versiyon']}"])
    P("_senkronId ile", a, "/finans/kayit/getir", {"sistemId": S, "_senkronId": "mobil-42"}, 200)
    P("baska sistemde yok", a, "/finans/kayit/getir", {"sistemId": S2, "_id": R}, 404, beklenen_kod(10010008))
    P("anahtar yok", a, "/finans/kayit/getir", {"sistemId": S}, 400, beklenen_basliklar("_id veya _senkronId"))
    P("uye degil", b, "/finans/kayit/getir", {"sistemId": S, "_id": R}, 403, beklenen_kod(10010009))
    P("basari", a, "/finans/kayit/listele",
      {"sistemId": S, "turler": ["hesap", "kategori"], "sirala": {"olusturulmaTarihi": 1}, "limit": 10}, 200,
      lambda z, y: [] if z["sonuc"]["toplam"] == 2 else [f"toplam {z['sonuc']['toplam']}"])
    P("varsayilanlar", a, "/finans/kayit/listele", {"sistemId": S}, 200,
      lambda z, y: [] if (z["sonuc"]["limit"], z["sonuc"]["skip"]) == (1000, 0) else ["varsayilan limit/skip degil"])
    P("limit ondalik", a, "/finans/kayit/listele", {"sistemId": S, "limit": {"$numberDecimal": "2.9"}}, 200,
      lambda z, y: [] if z["sonuc"]["limit"] == 2 else [f"limit {z['sonuc']['limit']}"])
    P("betik operatoru", a, "/finans/kayit/listele", {"sistemId": S, "filtre": {"$where": "true"}}, 400, beklenen_basliklar("filtre"))
    P("uye degil", b, "/finans/kayit/listele", {"sistemId": S}, 403, beklenen_kod(10010009))
    P("basari", a, "/finans/kayit/aggregate", {"sistemId": S, "aggregate": [{"$group": {"_id": "$tur", "adet": {"$sum": 1}}}]}, 200)
    P("reddedilen asama", a, "/finans/kayit/aggregate", {"sistemId": S, "aggregate": [{"$lookup": {"from": "kullanicilar"}}]}, 400,
      beklenen_basliklar("aggregate pipeline"))
    P("bos boru hatti", a, "/finans/kayit/aggregate", {"sistemId": S, "aggregate": []}, 400, beklenen_basliklar("aggregate pipeline"))
    P("veritabani asamayi reddeder", a, "/finans/kayit/aggregate", {"sistemId": S, "aggregate": [{"$match": {}, "$sort": {"_id": 1}}]}, 500,
      beklenen_kod(50010000))
    P("uye degil", b, "/finans/kayit/aggregate", {"sistemId": S, "aggregate": [{"$match": {}}]}, 403, beklenen_kod(10010009))
    P("basari", a, "/finans/kayit/sil", {"sistemId": S, "idler": [R2, "bozuk"]}, 200,
      lambda z, y: [] if z["sonuc"] == {"silinen": 1} else [f"sonuc {z['sonuc']}"], istek_gecerli=False)
    P("silinenler listelenir", a, "/finans/kayit/listele", {"sistemId": S, "filtre": {"_silindi": True}}, 200,
      lambda z, y: [] if [k["_id"] for k in z["sonuc"]["kayitlar"]] == [R2] else ["silinen kayit listede yok"])
    P("kimlik yok", a, "/finans/kayit/sil", {"sistemId": S, "idler": ["bozuk"]}, 400, beklenen_basliklar("_id veya idler"))
    P("uye sistem belgesini silemez", b, "/finans/kayit/sil", {"sistemId": S2, "_id": S2}, 403, beklenen_kod(10010009))
    P("uye degil", b, "/finans/kayit/sil", {"sistemId": S, "_id": R}, 403, beklenen_kod(10010009))

    # sync
    P("degisiklik yok", a, "/finans/senkron/push", {"sistemId": S}, 200,
      lambda z, y: [] if z["durum"]["mesaj"] == "Degisiklik yok" else [z["durum"]["mesaj"]])
    P("ekle, guncelle, sil ve hatali degisiklikler", a, "/finans/senkron/push",
      {"sistemId": S, "degisiklikler": [
          {"islem": "ekle", "_senkronId": "mobil-43", "tur": "kayit", "veri": {"tutar": 42.5}},
          {"islem": "ekle", "_senkronId": "mobil-43", "tur": "kayit", "veri": {"tutar": 43}},
          {"islem": "guncelle", "_senkronId": "mobil-42", "veri": {"ad": "Kasa", "bakiye": 1000}},
          {"islem": "sil", "_id": R},
          {"islem": "EKLE"}, 7, {"islem": "sil"}]}, 200,
      lambda z, y: [] if (z["sonuc"]["basarili"], z["sonuc"]["hatali"]) == (4, 3) else [f"sonuc {z['sonuc']}"],
      istek_gecerli=False)
    P("sistemId yok", a, "/finans/senkron/push", {"degisiklikler": []}, 400, beklenen_basliklar("sistemId"))
    P("uye degil", b, "/finans/senkron/push", {"sistemId": S, "degisiklikler": []}, 403, beklenen_kod(10010009))
    z = P("imlec: ilk sayfa", a, "/finans/senkron/pull", {"sistemId": S, "imlec": "", "limit": 2}, 200,
          lambda z, y: [] if z["sonuc"]["dahaFazlaVar"] else ["ilk sayfa dahaFazlaVar demedi"])
    imlec = z["sonuc"]["imlec"]
    gorulen = {k["_id"] for k in z["sonuc"]["kayitlar"]} | {k["_id"] for k in z["sonuc"]["silinenler"] or []}
    for sayfa in range(2, 20):
        z = P(f"imlec: sayfa {sayfa}", a, "/finans/senkron/pull", {"sistemId": S, "imlec": imlec, "limit": 2}, 200)
        gorulen |= {k["_id"] for k in z["sonuc"]["kayitlar"]} | {k["_id"] for k in z["sonuc"]["silinenler"] or []}
        imlec = z["sonuc"]["imlec"]
        if not z["sonuc"]["dahaFazlaVar"]:
            break
    P("imlec: hepsi geldi, silinen kayit dahil", a, "/finans/senkron/durum", {"sistemId": S}, 200,
      lambda z, y: [] if R in gorulen and R2 in gorulen and S in gorulen else ["imlecli pull bazi belgeleri getirmedi"])
    P("imlec baska sistemin", a, "/finans/senkron/pull", {"sistemId": S2, "imlec": imlec}, 400, beklenen_basliklar("imlec"))
    P("imlec metin degil", a, "/finans/senkron/pull", {"sistemId": S, "imlec": 5}, 400, beklenen_basliklar("imlec"))
    P("zaman: bastan", a, "/finans/senkron/pull", {"sistemId": S}, 200,
      lambda z, y: [] if z["sonuc"]["silinenler"] else ["silinenler bos"])
    P("zaman: turler ve tarih", a, "/finans/senkron/pull",
      {"sistemId": S, "sonSenkronZamani": "2000-01-01T00:00:00Z", "turler": ["sistem"]}, 200,
      lambda z, y: [] if [k["_id"] for k in z["sonuc"]["kayitlar"]] == [S] else ["sistem belgesi gelmedi"])
    P("sistemId yok", a, "/finans/senkron/pull", {"imlec": ""}, 400, beklenen_basliklar("sistemId"))
    P("uye degil", b, "/finans/senkron/pull", {"sistemId": S}, 403, beklenen_kod(10010009))
    P("basari", a, "/finans/senkron/durum", {"sistemId": S}, 200)
    P("sistemId sayi", a, "/finans/senkron/durum", {"sistemId": 5}, 400, beklenen_basliklar("sistemId"))
    P("uye degil", b, "/finans/senkron/durum", {"sistemId": S}, 403, beklenen_kod(10010009))

    # A user whose only system is deleted: the lists are null.
    P("kisisel sistemini siler", b, "/finans/sistem/sil", {"sistemId": B_S}, 200)
    P("paylasilandan cikarilir", a, "/finans/sistem/uye-cikar", {"sistemId": S2, "uyeId": B_ID}, 200)
    P("sistemi kalmadi: null", b, "/finans/sistem/listele", None, 200,
      lambda z, y: [] if z["sonuc"] is None else ["sonuc null degil"])
    P("sistemi kalmadi: null", b, "/finans/aktif-kullanici", None, 200,
      lambda z, y: [] if z["sonuc"]["sistemler"] is None else ["sistemler null degil"])
    P("silinmis sistemin durumu", b, "/finans/senkron/durum", {"sistemId": B_S}, 200,
      lambda z, y: [] if z["sonuc"]["turSayilari"] is None and z["sonuc"]["toplamKayit"] == 0 else [f"sonuc {z['sonuc']}"])

    # Outside /finans.
    c.istek("basari", anonim, "GET", "/health", None, 200)
    for ist in (a, b, anonim, c2):
        ist.kapat()


def belge_sunumu(s, sunucu, c, belge_baytlari):
    istemci = sunucu.istemci()
    etiket = {}

    def ayni_baytlar(_, y):
        etiket["deger"] = y.baslik("etag")
        hatalar = [] if y.govde == belge_baytlari else ["govde docs/openapi.json ile ayni bayt degil"]
        if (y.baslik("content-type") or "") != "application/json":
            hatalar.append(f"Content-Type {y.baslik('content-type')!r}")
        return hatalar
    c.istek("oturumsuz, dosyanin baytlari", istemci, "GET", "/openapi.json", None, 200, ayni_baytlar)
    c.istek("If-None-Match eslesir: govdesiz", istemci, "GET", "/openapi.json", None, 304,
            lambda _, y: [] if y.baslik("etag") == etiket["deger"] else ["ETag degisti"],
            {"If-None-Match": etiket.get("deger") or ""})
    c.istek("If-None-Match eslesmez", istemci, "GET", "/openapi.json", None, 200, ayni_baytlar, {"If-None-Match": '"eski"'})
    istemci.kapat()


def govde_butcesi(s, yol_sunucu, c):
    """The answers to bodies the server cannot hold, on an API route, in the
    envelope: 413 for one larger than the whole memory budget, 503 with
    Retry-After for one that does not fit beside the bodies in flight."""
    butce = 1 << 20
    sunucu = canli_sunucu.Sunucu(yol_sunucu, {"govde_bellek_butcesi": str(butce)})
    try:
        istemci = sunucu.istemci()
        c.post("govde bellek butcesinden buyuk", istemci, "/finans/kayit/ekle",
               '{"veri":"' + "x" * (2 * butce) + '"}', 413, beklenen_kod(10010013))
        istemci.kapat()

        def bas(uzunluk):
            return (f"POST /finans/kayit/ekle HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                    f"Content-Length: {uzunluk}\r\n\r\n").encode()
        # The first body takes most of the budget and never arrives; the
        # second waits for room until the server gives up on it.
        tutan = canli_sunucu.tls_baglan(sunucu.port)
        tutan.sendall(bas(butce * 3 // 4))
        # Time for the server to read those headers (and take the budget)
        # before the second request's, also on a loaded machine.
        time.sleep(0.5)
        bekleyen = canli_sunucu.tls_baglan(sunucu.port)
        bekleyen.sendall(bas(butce // 2))
        y = canli_sunucu.ham_yanit_oku(bekleyen)
        hatalar = [] if y.durum == 503 else [f"durum {y.durum}, beklenen 503"]
        hatalar += yanit_hatalari(s, "POST", "/finans/kayit/ekle", y)
        if not hatalar:
            hatalar += beklenen_kod(50010003)(json.loads(y.govde), y)
        c.durumlar.setdefault(("POST", "/finans/kayit/ekle"), set()).add(y.durum)
        c.sonuclar.kontrol(f"POST /finans/kayit/ekle {y.durum} govde yanindakilere sigmiyor", hatalar)
        bekleyen.close()
        tutan.close()
    finally:
        sunucu.kapat()


def durdurma(s, yol_sunucu, c):
    """A request the server is still reading when an orderly stop begins is
    answered 503 in plain text."""
    sunucu = canli_sunucu.Sunucu(yol_sunucu)
    try:
        k = canli_sunucu.tls_baglan(sunucu.port)
        k.sendall(b"POST /finans/cikis-yap HTTP/1.1\r\nHost: localhost\r\n")
        time.sleep(0.5)
        sunucu.sinyal(signal.SIGTERM)
        time.sleep(0.5)
        k.sendall(b"Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")
        y = canli_sunucu.ham_yanit_oku(k)
        hatalar = [] if y.durum == 503 else [f"durum {y.durum}, beklenen 503"]
        hatalar += yanit_hatalari(s, "POST", "/finans/cikis-yap", y)
        c.durumlar.setdefault(("POST", "/finans/cikis-yap"), set()).add(y.durum)
        c.sonuclar.kontrol(f"POST /finans/cikis-yap {y.durum} duzenli durdurma sirasinda okunan istek", hatalar)
        k.close()
    finally:
        sunucu.kapat()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sunucu", required=True)
    ap.add_argument("--belge", required=True)
    arg = ap.parse_args()
    arg.sunucu = os.path.abspath(arg.sunucu)
    with open(arg.belge, "rb") as f:
        belge_baytlari = f.read()
    s = Sozlesme(json.loads(belge_baytlari))
    print(f"python3-jsonschema {importlib.metadata.version('jsonschema')}, JSON Schema 2020-12")
    sonuclar = Sonuclar()
    c = Calistirici(s, sonuclar)

    belge_denetimleri(s, sonuclar)
    sunucu = canli_sunucu.Sunucu(arg.sunucu)
    try:
        rota_denetimi(s, sunucu, sonuclar)
        guvenlik_denetimi(s, sunucu, c)
        ortak_retler(s, sunucu, c)
        canli_durumlar(sunucu, c)
        belge_sunumu(s, sunucu, c, belge_baytlari)
    except Exception:  # noqa: BLE001
        sonuclar.hatalar.append(("beklenmeyen hata", [traceback.format_exc()]))
        print(traceback.format_exc())
        print("--- sunucunun standart hatasi ---\n" + sunucu.stderr()[-3000:])
    finally:
        sunucu.kapat()
    try:
        govde_butcesi(s, arg.sunucu, c)
    except Exception:  # noqa: BLE001
        sonuclar.hatalar.append(("govde butcesi durumlari", [traceback.format_exc()]))
        print(traceback.format_exc())

    try:
        durdurma(s, arg.sunucu, c)
    except Exception:  # noqa: BLE001
        sonuclar.hatalar.append(("duzenli durdurma durumu", [traceback.format_exc()]))
        print(traceback.format_exc())

    # Every route was run, with at least one success and one answer per
    # status the test can bring about.
    calistirilmayan = [f"{y.upper()} {p}" for p, y, _ in s.islemler() if (y.upper(), p) not in c.durumlar]
    sonuclar.kontrol("her rota canli sunucuda calistirildi", [f"{r} hic calistirilmadi" for r in calistirilmayan])

    # For the reader: the documented answers no case brought about (database
    # failures, time limits, a busy hasher and the like).
    listelenen = [(y.upper(), p, d) for p, y, i in s.islemler() for d in i.get("responses", {})]
    gorulmeyen = [f"{y} {p} {d}" for y, p, d in listelenen if int(d) not in c.durumlar.get((y, p), set())]
    print(f"\nbelgedeki {len(listelenen)} (rota, durum) ciftinden {len(listelenen) - len(gorulmeyen)} canli goruldu; "
          f"gorulmeyenler: {', '.join(gorulmeyen)}")
    print(f"\n{sonuclar.gecen} durum gecti, {len(sonuclar.hatalar)} durum kaldi")
    return 1 if sonuclar.hatalar else 0


if __name__ == "__main__":
    sys.exit(main())
