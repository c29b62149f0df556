/*
 * Checks ECDSA signatures on P-521 and turns encoded points and digests into the form that check
 * takes. Caller numbers become Wide values for scalars modulo the group order, or Fe values for
 * coordinates modulo p. Verification inverts s in Montgomery form, derives two scalars, recodes
 * both in signed digits and sums multiples of the base point and the public point along one chain
 * of doublings. The curve equation is tested in P521DecodePoint, so a point must pass through it
 * before P521VerifySignature uses it.
 */
#include "cfp/crypto/P521Ecdsa.h"

#include <cstring>

namespace QOR_CFP {
namespace {

using u128 = unsigned __int128;

// ---------------------------------------------------------------------------
// Numbers as nine 64-bit limbs, least significant first (576 bits).

struct Wide {
  uint64_t v[9];
};

constexpr Wide kOrder = {{0xbb6fb71e91386409ULL, 0x3bb5c9b8899c47aeULL, 0x7fcc0148f709a5d0ULL,
                          0x51868783bf2f966bULL, 0xfffffffffffffffaULL, 0xffffffffffffffffULL,
                          0xffffffffffffffffULL, 0xffffffffffffffffULL, 0x00000000000001ffULL}};
constexpr Wide kCurveB = {{0xef451fd46b503f00ULL, 0x3573df883d2c34f1ULL, 0x1652c0bd3bb1bf07ULL,
                           0x56193951ec7e937bULL, 0xb8b489918ef109e1ULL, 0xa2da725b99b315f3ULL,
                           0x929a21a0b68540eeULL, 0x953eb9618e1c9a1fULL, 0x0000000000000051ULL}};
constexpr Wide kGx = {{0xf97e7e31c2e5bd66ULL, 0x3348b3c1856a429bULL, 0xfe1dc127a2ffa8deULL,
                       0xa14b5e77efe75928ULL, 0xf828af606b4d3dbaULL, 0x9c648139053fb521ULL,
                       0x9e3ecb662395b442ULL, 0x858e06b70404e9cdULL, 0x00000000000000c6ULL}};
constexpr Wide kGy = {{0x88be94769fd16650ULL, 0x353c7086a272c240ULL, 0xc550b9013fad0761ULL,
                       0x97ee72995ef42640ULL, 0x17afbd17273e662cULL, 0x98f54449579b4468ULL,
                       0x5c8a5fb42c7d1bd9ULL, 0x39296a789a3bc004ULL, 0x0000000000000118ULL}};

// Two words go to a limb, so limb 8 gets words[16] in its low half. Values of 2^521 and above pass
// through unreduced.
Wide WideFromNumber(const P521Number& n) {
  Wide w{};
  for (int i = 0; i < 17; ++i) w.v[i / 2] |= static_cast<uint64_t>(n.words[i]) << (32 * (i % 2));
  return w;
}

P521Number NumberFromWide(const Wide& w) {
  P521Number n{};
  for (int i = 0; i < 17; ++i) n.words[i] = static_cast<uint32_t>(w.v[i / 2] >> (32 * (i % 2)));
  return n;
}

// 66 big-endian bytes.
Wide WideFromBigEndian66(const uint8_t* bytes) {
  Wide w{};
  for (int i = 0; i < 66; ++i) {
    int bit = 8 * (65 - i);
    w.v[bit / 64] |= static_cast<uint64_t>(bytes[i]) << (bit % 64);
  }
  return w;
}

// 64 big-endian bytes.
Wide WideFromBigEndian64(const uint8_t* bytes) {
  Wide w{};
  for (int i = 0; i < 8; ++i) {
    uint64_t limb;
    std::memcpy(&limb, bytes + 8 * (7 - i), 8);
    w.v[i] = __builtin_bswap64(limb);
  }
  return w;
}

int Compare(const Wide& a, const Wide& b) {
  for (int i = 8; i >= 0; --i)
    if (a.v[i] != b.v[i]) return a.v[i] < b.v[i] ? -1 : 1;
  return 0;
}

bool IsZero(const Wide& a) {
  uint64_t any = 0;
  for (uint64_t limb : a.v) any |= limb;
  return any == 0;
}

// a -= b, returns the borrow.
uint64_t SubtractInPlace(Wide& a, const Wide& b) {
  uint64_t borrow = 0;
  for (int i = 0; i < 9; ++i) {
    u128 d = static_cast<u128>(a.v[i]) - b.v[i] - borrow;
    a.v[i] = static_cast<uint64_t>(d);
    // A negative difference wraps in 128 bits and sets the whole upper half, so its lowest bit is
    // the borrow: 0 - 1 stores all ones and borrows 1.
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  return borrow;
}

uint64_t AddInPlace(Wide& a, const Wide& b) {
  uint64_t carry = 0;
  for (int i = 0; i < 9; ++i) {
    u128 s = static_cast<u128>(a.v[i]) + b.v[i] + carry;
    a.v[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  return carry;
}

// ---------------------------------------------------------------------------
// Field elements modulo p = 2^521 - 1: nine limbs of 58 bits (the last of
// 57). Limbs may run a little over their width between operations; every
// operation leaves them below 2^59. Since 2^521 = 1 mod p, anything above
// bit 520 folds back onto the low bits.

constexpr uint64_t kMask58 = (uint64_t{1} << 58) - 1;
constexpr uint64_t kMask57 = (uint64_t{1} << 57) - 1;

struct Fe {
  uint64_t v[9];
};

inline void Carry(Fe& a) {
  for (int i = 0; i < 8; ++i) {
    a.v[i + 1] += a.v[i] >> 58;
    a.v[i] &= kMask58;
  }
  // Limb 8 starts at bit 464, so its bit 57 is bit 521 of the number, worth 1 modulo p. The fold
  // can push limb 0 over 58 bits, hence one more carry; limb 1 may then stay slightly over its
  // width.
  uint64_t top = a.v[8] >> 57;
  a.v[8] &= kMask57;
  a.v[0] += top;
  a.v[1] += a.v[0] >> 58;
  a.v[0] &= kMask58;
}

Fe FeFromWide(const Wide& w) {
  // w below 2^576; bits from 521 on fold onto bit 0.
  Fe f{};
  for (int i = 0; i < 9; ++i) {
    int bit = 58 * i;
    int limb = bit / 64, offset = bit % 64;
    u128 pair = static_cast<u128>(w.v[limb]) | (limb + 1 < 9 ? static_cast<u128>(w.v[limb + 1]) << 64 : 0);
    f.v[i] = static_cast<uint64_t>(pair >> offset) & kMask58;
  }
  // Bits 522.. (the last limb above was cut at 58 bits from bit 464, so bit
  // 521 sits in f.v[8] bit 57 and the rest is beyond 522).
  uint64_t high = w.v[8] >> (522 - 512);  // bits 522..575
  f.v[0] += high << 1;                     // 2^522 = 2 mod p
  Carry(f);
  Carry(f);
  return f;
}

inline void FeAdd(Fe& out, const Fe& a, const Fe& b) {
  for (int i = 0; i < 9; ++i) out.v[i] = a.v[i] + b.v[i];
  Carry(out);
}

// a + 2p - b keeps every limb positive.
inline void FeSub(Fe& out, const Fe& a, const Fe& b) {
  // Each of these limbs of 2p is 2^59 - 2, and the last is 2^58 - 2. That covers the limbs of a b
  // that has been through a carry pass, so the unsigned subtraction does not wrap; an uncarried b
  // could break this.
  for (int i = 0; i < 8; ++i) out.v[i] = a.v[i] + (kMask58 << 1) - b.v[i];
  out.v[8] = a.v[8] + (kMask57 << 1) - b.v[8];
  Carry(out);
}

inline void FeScale(Fe& out, const Fe& a, uint64_t k) {
  // The factor must stay small, because the product is held in 64 bits until the carry: limbs
  // below 2^59 times 8, the largest factor used here, stay below 2^62.
  for (int i = 0; i < 9; ++i) out.v[i] = a.v[i] * k;
  Carry(out);
}

// Columns of 58-bit positions; a column k + 9 folds onto column k doubled
// (2^522 = 2 mod p).
inline void Reduce(Fe& out, u128 t[9]) {
  for (int i = 0; i < 8; ++i) {
    t[i + 1] += t[i] >> 58;
    out.v[i] = static_cast<uint64_t>(t[i]) & kMask58;
  }
  out.v[8] = static_cast<uint64_t>(t[8]) & kMask57;
  u128 top = t[8] >> 57;
  u128 low = top + out.v[0];
  out.v[0] = static_cast<uint64_t>(low) & kMask58;
  out.v[1] += static_cast<uint64_t>(low >> 58);
}

// Column k collects the products whose limb indexes add up to k, and through the doubled copy b2
// those adding up to k + 9. Nine products below 2^119 stay below 2^123, so acc cannot overflow.
// The columns are finished before Reduce writes, so out may be the same object as a or b.
inline void FeMul(Fe& out, const Fe& a, const Fe& b) {
  uint64_t b2[9];
  for (int i = 0; i < 9; ++i) b2[i] = b.v[i] << 1;
  u128 t[9];
  for (int k = 0; k < 9; ++k) {
    u128 acc = 0;
    for (int i = 0; i <= k; ++i) acc += static_cast<u128>(a.v[i]) * b.v[k - i];
    for (int i = k + 1; i < 9; ++i) acc += static_cast<u128>(a.v[i]) * b2[k + 9 - i];
    t[k] = acc;
  }
  Reduce(out, t);
}

inline void FeSqr(Fe& out, const Fe& a) {
  uint64_t a2[9];
  for (int i = 0; i < 9; ++i) a2[i] = a.v[i] << 1;
  u128 t[9];
  for (int k = 0; k < 9; ++k) {
    u128 acc = 0;
    // Pairs i < j with i + j = k count twice; i + j = k + 9 count twice more.
    for (int i = 0; 2 * i < k; ++i) acc += static_cast<u128>(a2[i]) * a.v[k - i];
    if (k % 2 == 0) acc += static_cast<u128>(a.v[k / 2]) * a.v[k / 2];
    for (int i = k + 1; 2 * i < k + 9; ++i) acc += static_cast<u128>(a2[i]) * a2[k + 9 - i];
    if ((k + 9) % 2 == 0) acc += static_cast<u128>(a.v[(k + 9) / 2]) * a2[(k + 9) / 2];
    t[k] = acc;
  }
  Reduce(out, t);
}

inline void FeSqrTimes(Fe& out, const Fe& a, int times) {
  out = a;
  for (int i = 0; i < times; ++i) FeSqr(out, out);
}

// The unique representative below p.
Fe FeCanonical(const Fe& a) {
  Fe f = a;
  // Each round carries through the limbs and folds bits 521 and up back into limb 0; the pass
  // after the loop clears the carry that the last fold may leave there.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 8; ++i) {
      f.v[i + 1] += f.v[i] >> 58;
      f.v[i] &= kMask58;
    }
    uint64_t top = f.v[8] >> 57;
    f.v[8] &= kMask57;
    f.v[0] += top;
  }
  for (int i = 0; i < 8; ++i) {
    f.v[i + 1] += f.v[i] >> 58;
    f.v[i] &= kMask58;
  }
  // Now below 2^521: only p itself is not canonical.
  bool allOnes = f.v[8] == kMask57;
  for (int i = 0; i < 8; ++i) allOnes = allOnes && f.v[i] == kMask58;
  if (allOnes) f = Fe{};
  return f;
}

bool FeIsZero(const Fe& a) {
  Fe f = FeCanonical(a);
  uint64_t any = 0;
  for (uint64_t limb : f.v) any |= limb;
  return any == 0;
}

// Subtracting a value from itself does not give zero limbs: the added 2p leaves, after the carry,
// the all-ones pattern of p, which FeCanonical turns into 0. Hence the comparison goes through a
// canonical difference.
bool FeEqual(const Fe& a, const Fe& b) {
  Fe d;
  FeSub(d, a, b);
  return FeIsZero(d);
}

Wide WideFromFe(const Fe& a) {
  Fe f = FeCanonical(a);
  Wide w{};
  for (int i = 0; i < 9; ++i) {
    int bit = 58 * i;
    w.v[bit / 64] |= f.v[i] << (bit % 64);
    // A limb starting more than 6 bits into a 64-bit word spills into the next: limb 1 starts at
    // bit 58, so 6 bits go to v[0] and 52 to v[1].
    if (bit % 64 > 6 && bit / 64 + 1 < 9) w.v[bit / 64 + 1] |= f.v[i] >> (64 - bit % 64);
  }
  return w;
}

// a^(2^519 - 1), the common part of the inverse.
Fe FePow519Ones(const Fe& a) {
  // x_n = a^(2^n - 1); x_{m+n} = x_m^(2^n) * x_n.
  Fe x1 = a, x2, x4, x8, x16, x32, x64, x128, x256, x512, t;
  FeSqr(t, x1);
  FeMul(x2, t, x1);
  FeSqrTimes(t, x2, 2);
  FeMul(x4, t, x2);
  FeSqrTimes(t, x4, 4);
  FeMul(x8, t, x4);
  FeSqrTimes(t, x8, 8);
  FeMul(x16, t, x8);
  FeSqrTimes(t, x16, 16);
  FeMul(x32, t, x16);
  FeSqrTimes(t, x32, 32);
  FeMul(x64, t, x32);
  FeSqrTimes(t, x64, 64);
  FeMul(x128, t, x64);
  FeSqrTimes(t, x128, 128);
  FeMul(x256, t, x128);
  FeSqrTimes(t, x256, 256);
  FeMul(x512, t, x256);
  // k = 519 = 512 + 4 + 2 + 1
  Fe x;
  FeSqrTimes(t, x512, 4);
  FeMul(x, t, x4);
  FeSqrTimes(t, x, 2);
  FeMul(x, t, x2);
  FeSqr(t, x);
  FeMul(x, t, x1);
  return x;
}

// a^(p - 2) = a^(2^521 - 3) = (a^(2^519 - 1))^4 * a.
Fe FeInvert(const Fe& a) {
  Fe x = FePow519Ones(a), t;
  FeSqrTimes(t, x, 2);
  FeMul(x, t, a);
  return x;
}

// ---------------------------------------------------------------------------
// Points in Jacobian coordinates (X/Z^2, Y/Z^3); Z = 0 is the point at
// infinity.

struct Jacobian {
  Fe x, y, z;
};

struct Affine {
  Fe x, y;
};

bool IsInfinity(const Jacobian& p) { return FeIsZero(p.z); }

// a = -3 doubling.
void Double(Jacobian& out, const Jacobian& p) {
  // An infinite p needs no branch: with Z = 0, the new Z is (Y + 0)^2 - Y^2 - 0 = 0. The reads of
  // p come before the first write to out, so out may be p.
  Fe delta, gamma, beta, alpha, t1, t2;
  FeSqr(delta, p.z);
  FeSqr(gamma, p.y);
  FeMul(beta, p.x, gamma);
  FeSub(t1, p.x, delta);
  FeAdd(t2, p.x, delta);
  FeMul(alpha, t1, t2);
  FeScale(alpha, alpha, 3);
  Fe yz;
  FeAdd(yz, p.y, p.z);
  FeSqr(yz, yz);
  FeSub(yz, yz, gamma);
  FeSub(out.z, yz, delta);
  Fe beta4, beta8;
  FeScale(beta4, beta, 4);
  FeScale(beta8, beta, 8);
  FeSqr(t1, alpha);
  FeSub(out.x, t1, beta8);
  FeSub(t1, beta4, out.x);
  FeMul(t1, alpha, t1);
  FeSqr(t2, gamma);
  FeScale(t2, t2, 8);
  FeSub(out.y, t1, t2);
}

void Add(Jacobian& out, const Jacobian& p, const Jacobian& q) {
  if (IsInfinity(p)) {
    out = q;
    return;
  }
  if (IsInfinity(q)) {
    out = p;
    return;
  }
  Fe z1z1, z2z2, u1, u2, s1, s2, h, i, j, r, v, t;
  FeSqr(z1z1, p.z);
  FeSqr(z2z2, q.z);
  FeMul(u1, p.x, z2z2);
  FeMul(u2, q.x, z1z1);
  FeMul(t, q.z, z2z2);
  FeMul(s1, p.y, t);
  FeMul(t, p.z, z1z1);
  FeMul(s2, q.y, t);
  FeSub(h, u2, u1);
  FeSub(r, s2, s1);
  // h = 0 means equal x. With r = 0 too the points are the same, and the general formula would
  // give Z = 0, so doubling takes over; otherwise they are opposites and the sum is infinity.
  if (FeIsZero(h)) {
    if (FeIsZero(r)) {
      Double(out, p);
    } else {
      out = Jacobian{};
    }
    return;
  }
  FeScale(r, r, 2);
  FeScale(t, h, 2);
  FeSqr(i, t);
  FeMul(j, h, i);
  FeMul(v, u1, i);
  Fe zz;
  // (Z1 + Z2)^2 less both squares is 2*Z1*Z2. p and q are last read here, before out changes, so
  // out may be either of them.
  FeAdd(zz, p.z, q.z);
  FeSqr(zz, zz);
  FeSub(zz, zz, z1z1);
  FeSub(zz, zz, z2z2);
  FeMul(out.z, zz, h);
  FeSqr(t, r);
  FeSub(t, t, j);
  FeScale(i, v, 2);
  FeSub(out.x, t, i);
  FeSub(t, v, out.x);
  FeMul(t, r, t);
  FeMul(s1, s1, j);
  FeScale(s1, s1, 2);
  FeSub(out.y, t, s1);
}

// p + (x, y) with the second point affine.
void AddAffine(Jacobian& out, const Jacobian& p, const Affine& q) {
  if (IsInfinity(p)) {
    out.x = q.x;
    out.y = q.y;
    out.z = Fe{{1}};
    return;
  }
  // Same steps as Add with Z2 = 1, so U1 is p.x and S1 is p.y, which saves the work on the second
  // Z.
  Fe z1z1, u2, s2, h, hh, i, j, r, v, t;
  FeSqr(z1z1, p.z);
  FeMul(u2, q.x, z1z1);
  FeMul(t, p.z, z1z1);
  FeMul(s2, q.y, t);
  FeSub(h, u2, p.x);
  FeSub(r, s2, p.y);
  if (FeIsZero(h)) {
    if (FeIsZero(r)) {
      Double(out, p);
    } else {
      out = Jacobian{};
    }
    return;
  }
  FeScale(r, r, 2);
  FeSqr(hh, h);
  FeScale(i, hh, 4);
  FeMul(j, h, i);
  FeMul(v, p.x, i);
  Fe zz;
  FeAdd(zz, p.z, h);
  FeSqr(zz, zz);
  FeSub(zz, zz, z1z1);
  FeSub(out.z, zz, hh);
  Fe y1 = p.y;
  FeSqr(t, r);
  FeSub(t, t, j);
  FeScale(i, v, 2);
  FeSub(out.x, t, i);
  FeSub(t, v, out.x);
  FeMul(t, r, t);
  FeMul(y1, y1, j);
  FeScale(y1, y1, 2);
  FeSub(out.y, t, y1);
}

void Negate(Fe& out, const Fe& a) {
  FeSub(out, Fe{}, a);
}

// ---------------------------------------------------------------------------
// Scalars: signed-digit (width-w non-adjacent) form.

constexpr int kMaxDigits = 530;

// Digits d_i, odd or zero, |d_i| < 2^(w-1); returns the digit count.
int NonAdjacentForm(const Wide& scalar, int width, int8_t* digits) {
  // The signed form can be one digit longer than the scalar has bits; u1 and u2 are below 2^521,
  // so their 522 digits at most fit the arrays of kMaxDigits.
  Wide k = scalar;
  int count = 0;
  const int64_t modulus = int64_t{1} << width;
  while (!IsZero(k)) {
    int64_t d = 0;
    // An odd k gives its low width bits, moved into the signed range; taking d away leaves a
    // multiple of 2^width, so the next width - 1 digits are zero or absent. With width 5 and k =
    // 29, d = 29 - 32 = -3 and k becomes 32, giving the digits -3, 0, 0, 0, 0, 1.
    if (k.v[0] & 1) {
      d = static_cast<int64_t>(k.v[0] & static_cast<uint64_t>(modulus - 1));
      if (d >= modulus / 2) d -= modulus;
      Wide small{};
      if (d > 0) {
        small.v[0] = static_cast<uint64_t>(d);
        SubtractInPlace(k, small);
      } else {
        small.v[0] = static_cast<uint64_t>(-d);
        AddInPlace(k, small);
      }
    }
    digits[count++] = static_cast<int8_t>(d);
    for (int i = 0; i < 8; ++i) k.v[i] = (k.v[i] >> 1) | (k.v[i + 1] << 63);
    k.v[8] >>= 1;
  }
  return count;
}

constexpr int kBaseWidth = 7;    // 32 affine multiples of G
constexpr int kPublicWidth = 5;  // 8 multiples of the public point

struct BaseTable {
  Affine odd[1 << (kBaseWidth - 2)];  // G, 3G, 5G, ...
  // Steps by 2G from G, so odd[j] holds (2j + 1)G, up to 63G. Dividing out Z costs an inversion
  // per entry, but lets AddAffine be used for the base point's digits afterwards.
  BaseTable() {
    Jacobian g{FeFromWide(kGx), FeFromWide(kGy), Fe{{1}}};
    Jacobian twice, current = g;
    Double(twice, g);
    for (auto& entry : odd) {
      Fe zInv = FeInvert(current.z), zInv2, zInv3;
      FeSqr(zInv2, zInv);
      FeMul(zInv3, zInv2, zInv);
      FeMul(entry.x, current.x, zInv2);
      FeMul(entry.y, current.y, zInv3);
      entry.x = FeCanonical(entry.x);
      entry.y = FeCanonical(entry.y);
      Add(current, current, twice);
    }
  }
};

// Made once, on first use; constant afterwards.
const BaseTable& Base() {
  static const BaseTable table;
  return table;
}

// ---------------------------------------------------------------------------
// Arithmetic modulo the group order n in Montgomery form (R = 2^576).

struct OrderConstants {
  uint64_t n0;  // -n^-1 mod 2^64
  Wide r2;      // R^2 mod n
  OrderConstants() {
    uint64_t inv = 1;  // Newton's iteration for n[0]^-1 mod 2^64
    // n is odd, so 1 is its inverse modulo 2; each step doubles the number of correct low bits,
    // and six steps go from 1 to 64.
    for (int i = 0; i < 6; ++i) inv *= 2 - kOrder.v[0] * inv;
    n0 = ~inv + 1;
    Wide x{};
    x.v[0] = 1;
    // Doubling 1 modulo n 1152 times gives 2^1152 = R^2. As x stays below n, one subtraction is
    // enough after each doubling.
    for (int i = 0; i < 2 * 576; ++i) {
      uint64_t carry = AddInPlace(x, x);
      if (carry || Compare(x, kOrder) >= 0) SubtractInPlace(x, kOrder);
    }
    r2 = x;
  }
};

const OrderConstants& Order() {
  static const OrderConstants constants;
  return constants;
}

// a * b / R mod n, for a and b below n.
Wide MontMul(const Wide& a, const Wide& b, uint64_t n0) {
  uint64_t t[11] = {};
  for (int i = 0; i < 9; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 9; ++j) {
      u128 s = static_cast<u128>(a.v[i]) * b.v[j] + t[j] + carry;
      t[j] = static_cast<uint64_t>(s);
      carry = static_cast<uint64_t>(s >> 64);
    }
    u128 s = static_cast<u128>(t[9]) + carry;
    t[9] = static_cast<uint64_t>(s);
    t[10] = static_cast<uint64_t>(s >> 64);
    // m is chosen so that t + m * n has a zero lowest limb, which the move from t[j] to t[j - 1]
    // drops. That divides by 2^64 in each of nine rounds, so by 2^576 = R in total.
    uint64_t m = t[0] * n0;
    u128 p = static_cast<u128>(m) * kOrder.v[0] + t[0];
    carry = static_cast<uint64_t>(p >> 64);
    for (int j = 1; j < 9; ++j) {
      p = static_cast<u128>(m) * kOrder.v[j] + t[j] + carry;
      t[j - 1] = static_cast<uint64_t>(p);
      carry = static_cast<uint64_t>(p >> 64);
    }
    s = static_cast<u128>(t[9]) + carry;
    t[8] = static_cast<uint64_t>(s);
    t[9] = t[10] + static_cast<uint64_t>(s >> 64);
  }
  Wide out;
  std::memcpy(out.v, t, sizeof out.v);
  // With both inputs below n the sum is below 2n, so one subtraction brings it below n.
  if (t[9] || Compare(out, kOrder) >= 0) SubtractInPlace(out, kOrder);
  return out;
}

// s^-1 * R mod n (Fermat: s^(n-2)), s below n and not zero.
Wide InvertMontgomery(const Wide& s, const OrderConstants& c) {
  Wide base = MontMul(s, c.r2, c.n0);  // s R
  Wide table[16];
  Wide one{};
  one.v[0] = 1;
  table[0] = MontMul(one, c.r2, c.n0);  // R
  for (int i = 1; i < 16; ++i) table[i] = MontMul(table[i - 1], base, c.n0);
  Wide exponent = kOrder;
  Wide two{};
  two.v[0] = 2;
  SubtractInPlace(exponent, two);
  Wide result = table[0];
  // Reads the exponent in 4-bit digits from the top: four squarings shift by one digit, then the
  // table supplies s to the power of that digit. Leading zero digits just square R, the Montgomery
  // form of 1, and leave it unchanged.
  for (int nibble = 575 / 4; nibble >= 0; --nibble) {
    for (int k = 0; k < 4; ++k) result = MontMul(result, result, c.n0);
    int bit = 4 * nibble;
    unsigned digit = static_cast<unsigned>(exponent.v[bit / 64] >> (bit % 64)) & 15;
    if (digit) result = MontMul(result, table[digit], c.n0);
  }
  return result;
}

}  // namespace

uint32_t P521DecodePoint(int32_t length, const uint8_t* bytes, P521Point* point) {
  if (!bytes || length == 0) return kP521NoInput;
  if (!point) return kP521NoOutputPoint;
  // 67 bytes are the prefix and one coordinate; a negative length ends here too. The second
  // coordinate's length is checked once the prefix asks for it.
  if (length < 67) return kP521InputTooShort;
  const uint8_t prefix = bytes[0];
  if (prefix != 0x02 && prefix != 0x03 && prefix != 0x04) return kP521PointInvalid;
  // Coordinates below p = 2^521 - 1: 66 bytes whose top byte is 0 or 1, and
  // not 01 FF .. FF.
  auto belowP = [](const uint8_t* c) {
    if (c[0] > 1) return false;
    if (c[0] == 0) return true;
    for (int i = 1; i < 66; ++i)
      if (c[i] != 0xFF) return true;
    return false;
  };
  if (!belowP(bytes + 1)) return kP521PointInvalid;
  const Fe x = FeFromWide(WideFromBigEndian66(bytes + 1));
  Fe y{};
  if (prefix == 0x04) {
    if (length < 133) return kP521InputTooShort;
    if (!belowP(bytes + 67)) return kP521PointInvalid;
    y = FeFromWide(WideFromBigEndian66(bytes + 67));
  }
  // w = x^3 - 3x + b
  Fe w, t;
  FeSqr(t, x);
  FeMul(w, t, x);
  FeScale(t, x, 3);
  FeSub(w, w, t);
  FeAdd(w, w, FeFromWide(kCurveB));
  if (prefix != 0x04) {
    // p = 3 mod 4: a root is w^((p + 1) / 4) = w^(2^519).
    FeSqrTimes(y, w, 519);
    y = FeCanonical(y);
    // p is odd, so a nonzero y and p - y differ in parity and the prefix picks one: 02 the even
    // root, 03 the odd.
    if ((y.v[0] & 1) != (prefix & 1u)) Negate(y, y);
  }
  // Serves both forms. For a compressed x without a point, w has no square root, the power above
  // squares to -w, and the comparison fails. point is written after this test, so a failed call
  // leaves it as it was.
  FeSqr(t, y);
  if (!FeEqual(t, w)) return kP521PointInvalid;
  point->x = NumberFromWide(WideFromFe(x));
  point->y = NumberFromWide(WideFromFe(y));
  return 0;
}

int32_t P521VerifySignature(const P521Signature* signature, const P521Point* publicPoint,
                            const uint8_t* representative) {
  if (!signature || !publicPoint || !representative) return 0;
  const Fe qx = FeFromWide(WideFromNumber(publicPoint->x));
  if (FeIsZero(qx)) return -2;
  const Wide r = WideFromNumber(signature->r);
  const Wide s = WideFromNumber(signature->s);
  // A P521Number can hold values up to 2^544 - 1, so the range must be tested: s = 0 has no
  // inverse, and MontMul needs inputs below n.
  if (IsZero(r) || IsZero(s) || Compare(r, kOrder) >= 0 || Compare(s, kOrder) >= 0) return -1;
  const Wide e = WideFromBigEndian64(representative);  // below 2^512 < n

  const OrderConstants& order = Order();
  const Wide w = InvertMontgomery(s, order);  // s^-1 R
  // w carries a factor R and e and r do not, so MontMul cancels it and u1 and u2 come out as plain
  // numbers, ready for the digit recoding.
  const Wide u1 = MontMul(e, w, order.n0);    // e s^-1
  const Wide u2 = MontMul(r, w, order.n0);    // r s^-1

  int8_t naf1[kMaxDigits], naf2[kMaxDigits];
  const int n1 = NonAdjacentForm(u1, kBaseWidth, naf1);
  const int n2 = NonAdjacentForm(u2, kPublicWidth, naf2);

  Jacobian q{qx, FeFromWide(WideFromNumber(publicPoint->y)), Fe{{1}}};
  Jacobian qTable[1 << (kPublicWidth - 2)];
  qTable[0] = q;
  Jacobian twice;
  Double(twice, q);
  for (int i = 1; i < (1 << (kPublicWidth - 2)); ++i) Add(qTable[i], qTable[i - 1], twice);
  const BaseTable& base = Base();

  // Zeroed coordinates mean Z = 0, the point at infinity. Both scalars share the doublings, so
  // u1*G + u2*Q takes at most 522 rounds.
  Jacobian acc{};
  for (int i = (n1 > n2 ? n1 : n2) - 1; i >= 0; --i) {
    Double(acc, acc);
    if (i < n1 && naf1[i]) {
      int d = naf1[i];
      // Nonzero digits are odd, so halving |d| gives the index: 5 maps to odd[2] = 5G. g is a
      // copy, so negating y for a negative digit leaves the shared table untouched.
      Affine g = base.odd[(d > 0 ? d : -d) / 2];
      if (d < 0) Negate(g.y, g.y);
      AddAffine(acc, acc, g);
    }
    if (i < n2 && naf2[i]) {
      int d = naf2[i];
      Jacobian p = qTable[(d > 0 ? d : -d) / 2];
      if (d < 0) Negate(p.y, p.y);
      Add(acc, acc, p);
    }
  }
  if (IsInfinity(acc)) return 0;

  // R.x mod n == r, checked without inverting Z: X == r Z^2, or, when
  // r + n is still below p, X == (r + n) Z^2.
  Fe z2, rhs;
  FeSqr(z2, acc.z);
  FeMul(rhs, FeFromWide(r), z2);
  if (FeEqual(rhs, acc.x)) return 1;
  Wide rn = r;
  AddInPlace(rn, kOrder);
  Wide p{};
  for (int i = 0; i < 8; ++i) p.v[i] = ~uint64_t{0};
  p.v[8] = 0x1FF;
  // An rn of p or more cannot be an x coordinate, and FeFromWide would reduce it to a different
  // number, so it must not be compared. r + 2n is past p, so there is no third candidate.
  if (Compare(rn, p) < 0) {
    FeMul(rhs, FeFromWide(rn), z2);
    if (FeEqual(rhs, acc.x)) return 1;
  }
  return 0;
}

void P521Representative(const uint8_t* digest, size_t digestLength, uint8_t* representative) {
  if (!representative) return;
  // Longer digests keep their first 64 bytes. A 32-byte digest is stored from offset 32, after 32
  // zero bytes, which keeps its value as a big-endian number.
  if (digestLength > 64) digestLength = 64;
  std::memset(representative, 0, 64 - digestLength);
  if (digest && digestLength) std::memcpy(representative + 64 - digestLength, digest, digestLength);
}

}  // namespace QOR_CFP
