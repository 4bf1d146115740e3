#!/usr/bin/python3
"""Writes the AVX2 assembly of varnholt_avx2_rehash16.

    void varnholt_avx2_rehash16(uint32_t words[8][16], uint64_t count);

words[j][k] is word j of lane k, 64-byte aligned: lanes 0-7 (group A) are one
ymm per word, lanes 8-15 (group B) another. The function applies `count`
chained BLAKE3 re-hash compressions (block length 32, the current words as
message words 0-7, zeros after them, IV as chaining value, counter 0, flags
CHUNK_START|CHUNK_END|ROOT) to all sixteen lanes and writes the result back.

Why assembly, and why generated: the two groups share sixteen ymm registers
between thirty-two state words, so most of the state lives in the stack frame
at any time, and where the spills go decides the speed. Neither GCC nor clang
keeps them off the dependency chain. This program orders the instructions of
both groups together, allocates the registers itself and picks, among a small
fixed set of orderings, the one a simple out-of-order model runs fastest, so
the choice can be inspected and reproduced: the same program always writes
the same file. Python standard library only, so the build can check the
committed file against it.

Usage: generate_avx2_chain.py [-o FILE] [--report]
"""

import argparse
import sys

IV = (0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
      0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19)
PERMUTATION = (2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8)
ROUNDS = 7
BLOCK_LEN = 32
FLAGS = 1 | 2 | 8          # CHUNK_START | CHUNK_END | ROOT
GROUPS = 2
SYMBOL = "varnholt_avx2_rehash16"
NUM_REGS = 16


def message_schedule():
    rows = [list(range(16))]
    for _ in range(ROUNDS - 1):
        rows.append([rows[-1][p] for p in PERMUTATION])
    return rows


SCHEDULE = message_schedule()


def g_halves():
    """Every half of every G of one compression, in order: its round, its
    level (0 columns, 1 diagonals), its column i, its state words
    (a, b, c, d), the half, and the message word (round, position) that is
    added to `a` right after the half computes it, for the half that reads
    it next; None after the last half of all."""
    for r in range(ROUNDS):
        for level in range(2):
            for i in range(4):
                if level == 0:
                    words = (i, 4 + i, 8 + i, 12 + i)
                else:
                    words = (i, 4 + (i + 1) % 4, 8 + (i + 2) % 4, 12 + (i + 3) % 4)
                for half in range(2):
                    if half == 0:
                        after = (r, 8 * level + 2 * i + 1)
                    elif level == 0:
                        after = (r, 8 + 2 * i)
                    elif r + 1 < ROUNDS:
                        after = (r + 1, 2 * i)
                    else:
                        after = None
                    yield r, level, i, words, half, after


# ---------------------------------------------------------------------------
# The instructions of one step, before ordering and register allocation.

class Value:
    """A 256-bit value. `home` is its permanent memory operand, if it has
    one: ("const", label) for the rodata table, ("msg", j, group) for the
    caller's words array, which holds the message words of the step."""

    def __init__(self, name, home=None):
        self.name = name
        self.home = home


class Ins:
    """dst = op(srcs); op "store" writes srcs[0] to the message word `imm`."""

    def __init__(self, op, dst, srcs, imm=None):
        self.op = op
        self.dst = dst
        self.srcs = srcs
        self.imm = imm
        # The step of G ("a", "dx", "d", "am", "c", "bx", "b") and its half:
        # the allocator treats the inputs of a first half differently.
        self.role = None
        self.half = None


ZERO = object()   # a word that is zero in every lane: no instruction reads it


class Constants:
    """The rodata table, one 32-byte row per constant, in first-use order."""

    def __init__(self):
        self.rows = []
        self.by_key = {}

    def get(self, key, data, comment):
        if key not in self.by_key:
            self.rows.append((".Lconst_" + key, data, comment))
            self.by_key[key] = Value(key, home=("const", ".Lconst_" + key))
        return self.by_key[key]

    def splat(self, key, word, comment):
        data = b"".join((word & 0xFFFFFFFF).to_bytes(4, "little") for _ in range(8))
        return self.get(key, data, comment)

    def rot_mask(self, n):
        # vpshufb indexes bytes within each 128-bit half, hence the mod 16.
        data = bytes((4 * e + (i + n // 8) % 4) % 16 for e in range(8) for i in range(4))
        return self.get("rot%d" % n, data, "vpshufb mask: rotate each word right by %d" % n)


class GroupBuilder:
    """One group's compression as a list of units: one per G, in column and
    diagonal order, then one writing the output words back."""

    def __init__(self, group, consts):
        self.g = group
        self.consts = consts
        self.units = []
        self.cur = None
        self.count = 0

    def ins(self, op, srcs, imm=None, role=None):
        self.count += 1
        dst = Value("%s%d" % ("AB"[self.g], self.count))
        i = Ins(op, dst, srcs, imm)
        i.role = role
        i.half = self.half
        self.cur.append(i)
        return dst

    def add(self, x, y, role):
        if y is ZERO:
            return x
        return self.ins("add", [x, y], role=role)

    def xor(self, x, y, role):
        if x is ZERO:
            return y
        return self.ins("xor", [x, y], role=role)

    def rotr(self, x, n, role):
        if n in (8, 16):
            return self.ins("shuf", [x, self.consts.rot_mask(n)], role=role)
        hi = self.ins("shl", [x], imm=32 - n, role=role + "_hi")
        lo = self.ins("shr", [x], imm=n, role=role + "_lo")
        return self.ins("or", [hi, lo], role=role)

    def build(self):
        c = self.consts
        msgs = [Value("%s_m%d" % ("AB"[self.g], j), home=("msg", j, self.g)) if j < 8 else ZERO
                for j in range(16)]

        def msg(r, position):
            return msgs[SCHEDULE[r][position]]

        # s[j]: the current value of state word j. The `a` words (0-3) hold
        # a + m for the G half that reads them next: that addition waits
        # only for `a`, not for `b`, so it is done as soon as `a` is known.
        s = [None] * 16
        for i in range(4):
            s[4 + i] = c.splat("iv%d" % (4 + i), IV[4 + i], "IV[%d]" % (4 + i))
            s[8 + i] = c.splat("iv%d" % i, IV[i], "IV[%d]" % i)
        s[12] = ZERO
        s[13] = ZERO
        s[14] = c.splat("blocklen", BLOCK_LEN, "block length")
        s[15] = c.splat("flags", FLAGS, "CHUNK_START | CHUNK_END | ROOT")

        for r, level, i, (a, b, cc, d), half, after_at in g_halves():
            if half == 0:
                self.cur = []
            self.half = half
            after = msg(*after_at) if after_at else ZERO
            if r == 0 and level == 0 and half == 0:
                # IV[i] + m + IV[4+i], the two constants folded.
                k = c.splat("ivsum%d" % i, IV[i] + IV[4 + i], "IV[%d] + IV[%d]" % (i, 4 + i))
                a1 = self.add(msg(0, 2 * i), k, "a")
            else:
                a1 = self.add(s[a], s[b], "a")
            d1 = self.rotr(self.xor(s[d], a1, "dx"), 16 if half == 0 else 8, "d")
            s[a] = self.add(a1, after, "am")
            c1 = self.add(s[cc], d1, "c")
            s[b] = self.rotr(self.xor(s[b], c1, "bx"), 12 if half == 0 else 7, "b")
            s[cc], s[d] = c1, d1
            if half == 1:
                self.units.append(self.cur)
        # Every read of the message words comes before this unit in the
        # group's order, so the words array can take the result in place.
        self.cur = []
        self.half = None
        for j in range(8):
            out = self.xor(s[j], s[j + 8], "out")
            self.cur.append(Ins("store", None, [out], imm=("msg", j, self.g)))
        self.units.append(self.cur)
        return self.units


# ---------------------------------------------------------------------------
# Machine descriptions shared by the scheduler and the model.
#
# A vector operation reading memory ("folded") is modelled the way llvm-mca
# models it, which also matches its worst case on hardware: it takes a load
# port when it issues, its result comes LOAD_USE cycles after, and it may
# issue at most ADVANCE cycles before its register operand is ready, but not
# before that operand's producer has issued. A chain whose operations change
# from register-only to folded and back therefore pays about ADVANCE cycles
# per change, and the scheduler sees it.

LOAD_USE = 8
ADVANCE = 7
LOAD_LATENCY = 7


class Machine:
    def __init__(self, name, pipes, mem_ports, loads, stores, window, width):
        self.name = name
        self.pipes = pipes          # operation kind -> tuple of pipe numbers
        self.num_pipes = 1 + max(p for ps in pipes.values() for p in ps)
        self.mem_ports = mem_ports  # loads + stores per cycle
        self.loads = loads          # loads per cycle
        self.stores = stores        # stores per cycle
        self.window = window        # scheduler entries
        self.width = width          # instructions entering the scheduler per cycle


# Skylake: byte shuffles on port 5 only, shifts on ports 0 and 1.
SKYLAKE = Machine("skylake", {"shuf": (2,), "shl": (0, 1), "shr": (0, 1),
                              "add": (0, 1, 2), "xor": (0, 1, 2), "or": (0, 1, 2)},
                  mem_ports=3, loads=2, stores=1, window=60, width=4)
# Zen 3: four vector pipes, shuffles and shifts on two of them; loads and
# stores of vector registers share two pipes.
ZEN3 = Machine("znver3", {"shuf": (1, 2), "shl": (1, 2), "shr": (1, 2),
                          "add": (0, 3), "xor": (0, 1, 2, 3), "or": (0, 1, 2, 3)},
               mem_ports=2, loads=2, stores=2, window=64, width=6)


# ---------------------------------------------------------------------------
# Instruction order: list scheduling.

def unit_order(groups):
    # One G of group A, then the same G of group B.
    units = []
    for k in range(max(len(u) for u in groups)):
        for gu in groups:
            if k < len(gu):
                units.append(gu[k])
    return units


def schedule(units, folded, open_limit, machine):
    """Orders the step's instructions as `machine` could issue them, the
    operation with the longest latency chain to the end of the step first,
    with at most `open_limit` G's under way at once: more would keep more
    values alive than sixteen registers hold. `folded` holds the operations
    that read memory in the previous allocation; their latency is modelled
    as above, so the order moves them where they cost least."""
    producer = {}
    preds = {}
    unit_of = {}
    all_ins = []
    for ui, unit in enumerate(units):
        for ins in unit:
            unit_of[ins] = ui
            all_ins.append(ins)
            preds[ins] = [producer[v] for v in ins.srcs if v in producer]
            if ins.dst is not None:
                producer[ins.dst] = ins
    # A message word is overwritten only after its last read.
    readers = {}
    for ins in all_ins:
        for v in ins.srcs:
            if v.home is not None and v.home[0] == "msg":
                readers.setdefault(v.home, []).append(ins)
    after = {ins: (readers.get(ins.imm, []) if ins.op == "store" else []) for ins in all_ins}

    def latency(ins):
        if ins.op == "store":
            return 0
        return LOAD_USE if ins in folded else 1

    def edge(p, ins):
        if ins in folded:
            return max(1, latency(p) - ADVANCE)
        return latency(p)

    succs = {ins: [] for ins in all_ins}
    for ins in all_ins:
        for p in preds[ins]:
            succs[p].append(ins)
    height = {}
    for ins in reversed(all_ins):
        height[ins] = max([edge(ins, s) + height[s] for s in succs[ins]], default=latency(ins))
    seq = {ins: n for n, ins in enumerate(all_ins)}

    issue = {}
    left = [len(u) for u in units]
    opened = []
    next_unit = 0
    cycle = 0
    order = []

    def earliest(ins):
        t = 0
        for p in preds[ins]:
            if p not in issue:
                return None
            t = max(t, issue[p] + edge(p, ins))
        for p in after[ins]:
            if p not in issue:
                return None
        return t

    while len(order) < len(all_ins):
        while True:
            ready = [ins for ui in opened for ins in units[ui]
                     if ins not in issue and earliest(ins) is not None and earliest(ins) <= cycle]
            busy = sum(1 for ins in ready if ins.op != "store")
            if busy >= machine.num_pipes or len(opened) >= open_limit or next_unit >= len(units):
                break
            opened.append(next_unit)
            next_unit += 1
        ready.sort(key=lambda ins: (-height[ins], seq[ins]))
        free = [True] * machine.num_pipes
        loads = machine.loads
        for ins in ready:
            if ins.op != "store":
                pipe = next((p for p in machine.pipes[ins.op] if free[p]), None)
                if pipe is None or (ins in folded and loads == 0):
                    continue
                free[pipe] = False
                if ins in folded:
                    loads -= 1
            issue[ins] = cycle
            order.append(ins)
            ui = unit_of[ins]
            left[ui] -= 1
            if left[ui] == 0:
                opened.remove(ui)
        cycle += 1
    return order


# ---------------------------------------------------------------------------
# Register allocation: one pass in program order. A value that no longer
# fits goes to a stack slot, the one needed furthest ahead first; it comes
# back as the memory operand of the instruction that reads it, so a spill
# costs one store and no load unless both operands are in memory.

class Allocator:
    """`fixed` maps values to registers they hold for the whole loop;
    `bonus` makes a value read next by a first G half look that many
    instructions further away when a register has to be freed."""

    def __init__(self, prog, fixed, bonus=0):
        self.prog = prog
        self.bonus = bonus
        self.uses = {}
        for pos, ins in enumerate(prog):
            for v in ins.srcs:
                self.uses.setdefault(v, []).append(pos)
        self.fixed = fixed
        self.num_regs = NUM_REGS - len(fixed)
        self.reg = {}
        self.regs = [None] * self.num_regs
        self.slot = {}
        self.free_slots = []
        self.num_slots = 0
        self.out = []
        self.stores = 0
        self.loads = 0
        self.folded = set()

    def next_use(self, v, pos):
        for u in self.uses.get(v, ()):
            if u > pos:
                return u
        return None

    def in_memory(self, v):
        return v.home is not None or v in self.slot

    def mem(self, v):
        return v.home if v.home is not None else ("slot", self.slot[v])

    def spill(self, v):
        if not self.in_memory(v):
            if self.free_slots:
                s = self.free_slots.pop()
            else:
                s = self.num_slots
                self.num_slots += 1
            self.slot[v] = s
            self.out.append(("store", ("slot", s), self.reg[v]))
            self.stores += 1
        self.regs[self.reg.pop(v)] = None

    def get_reg(self, pos, pinned):
        if None in self.regs:
            return self.regs.index(None)
        best = None
        for r, v in enumerate(self.regs):
            if v in pinned:
                continue
            nu = self.next_use(v, pos)
            if nu is None:
                nu = 1 << 30
            elif self.prog[nu].half == 0 and self.prog[nu].role in ("a", "dx", "c", "bx"):
                # A first G half reads most of its inputs from the frame: one
                # more joins the run of folded operations there, where
                # elsewhere it would start a run of its own and its latency.
                nu += self.bonus
            # Values already in memory go first: dropping them costs nothing.
            key = (self.in_memory(v), nu, -r)
            if best is None or key > best[0]:
                best = (key, v)
        v = best[1]
        r = self.reg[v]
        self.spill(v)
        return r

    def load(self, v, pos, pinned):
        r = self.get_reg(pos, pinned)
        self.out.append(("load", r, self.mem(v)))
        self.loads += 1
        self.reg[v] = r
        self.regs[r] = v

    def release(self, v, pos, dying_slots):
        # A dying source's register may take the result (the instruction
        # reads before it writes); its slot only after the instruction.
        if self.next_use(v, pos) is None:
            if v in self.reg:
                self.regs[self.reg.pop(v)] = None
            if v in self.slot:
                dying_slots.append(self.slot.pop(v))

    def operand(self, v):
        if v in self.fixed:
            return ("r", self.fixed[v])
        if v in self.reg:
            return ("r", self.reg[v])
        return self.mem(v)

    def run(self):
        for pos, ins in enumerate(self.prog):
            pinned = set(ins.srcs)
            if ins.op in ("add", "xor", "or"):
                x, y = ins.srcs
                if not self.has_reg(x) and not self.has_reg(y):
                    # Both in memory: bring in the one without a permanent
                    # home (a spilled value rather than a constant or word).
                    self.load(x if x.home is None else y, pos, pinned)
                if self.has_reg(x) and self.has_reg(y):
                    ops = [self.operand(x), self.operand(y)]
                    # A low register in the r/m field keeps the 2-byte VEX prefix.
                    if ops[1][1] >= 8 > ops[0][1]:
                        ops.reverse()
                elif self.has_reg(x):
                    ops = [self.operand(x), self.operand(y)]
                else:
                    ops = [self.operand(y), self.operand(x)]
            elif ins.op in ("shl", "shr", "shuf", "store"):
                x = ins.srcs[0]
                if not self.has_reg(x):
                    self.load(x, pos, pinned)
                ops = [self.operand(v) for v in ins.srcs]
                if ins.op in ("shl", "shr"):
                    ops.append(("imm", ins.imm))
            else:
                raise ValueError(ins.op)
            if any(o[0] != "r" and o[0] != "imm" for o in ops):
                self.folded.add(ins)
            dying = []
            if ins.op == "store":
                self.out.append(("store", ins.imm, ops[0][1]))
                self.release(ins.srcs[0], pos, dying)
            else:
                for v in ins.srcs:
                    self.release(v, pos, dying)
                r = self.get_reg(pos, set())
                self.reg[ins.dst] = r
                self.regs[r] = ins.dst
                self.out.append((ins.op, r, ops))
            self.free_slots.extend(dying)
            self.free_slots.sort(reverse=True)
        assert not any(self.regs), "a value lives across the loop edge"
        return self.out

    def has_reg(self, v):
        return v in self.fixed or v in self.reg


# ---------------------------------------------------------------------------
# A small out-of-order model to choose among schedules: instructions enter a
# scheduler of `window` entries in order, `width` a cycle; each cycle the
# oldest ready ones issue to free pipes, the way llvm-mca does it.

def model_cycles(body, machine, iterations=6):
    prog = []
    for item in body:
        if item[0] == "store":
            prog.append(("store", None, (item[2],), None, False))
        elif item[0] == "load":
            prog.append(("load", None, (), item[1], False))
        else:
            op, r, ops = item
            reads = tuple(o[1] for o in ops if o[0] == "r")
            folded = any(o[0] not in ("r", "imm") for o in ops)
            prog.append(("alu", op, reads, r, folded))
    n = len(prog)
    total = n * iterations
    done = [None] * total
    issued_at = [None] * total
    deps = [None] * total
    last_writer = {}
    queue = []
    dispatched = 0
    issued = 0
    cycle = 0
    while issued < total:
        pipes = [True] * machine.num_pipes
        loads = machine.loads
        stores = machine.stores
        mem = machine.mem_ports
        waiting = []
        for k in queue:
            kind, op, reads, write, folded = prog[k % n]
            advance = ADVANCE if folded else 0
            if any(p is not None and (done[p] is None or done[p] - advance > cycle)
                   for p in deps[k]):
                waiting.append(k)
                continue
            if kind == "store":
                if stores == 0 or mem == 0:
                    waiting.append(k)
                    continue
                stores -= 1
                mem -= 1
                done[k] = cycle + 1
            elif kind == "load":
                if loads == 0 or mem == 0:
                    waiting.append(k)
                    continue
                loads -= 1
                mem -= 1
                done[k] = cycle + LOAD_LATENCY
            else:
                pipe = next((p for p in machine.pipes[op] if pipes[p]), None)
                if pipe is None or (folded and (loads == 0 or mem == 0)):
                    waiting.append(k)
                    continue
                pipes[pipe] = False
                if folded:
                    loads -= 1
                    mem -= 1
                done[k] = cycle + (LOAD_USE if folded else 1)
            issued_at[k] = cycle
            issued += 1
        queue = waiting
        entered = 0
        while dispatched < total and entered < machine.width and len(queue) < machine.window:
            kind, op, reads, write, folded = prog[dispatched % n]
            deps[dispatched] = [last_writer.get(r) for r in reads]
            if write is not None:
                last_writer[write] = dispatched
            queue.append(dispatched)
            dispatched += 1
            entered += 1
        cycle += 1
    starts = [min(issued_at[i * n:(i + 1) * n]) for i in range(iterations)]
    return (starts[-1] - starts[1]) / (iterations - 2)


# ---------------------------------------------------------------------------
# The candidates. Each is an open-G limit, the machine the list scheduler
# assumes, whether the allocator spills values read by a first G half more
# readily, and how many times the order is refined with the previous
# allocation's folded operations. The rot8 mask stays in ymm15: the second G
# half then runs on registers alone, its inputs having just been computed.
# The rot16 mask is a memory operand: the first half reads most of its
# inputs from the frame anyway, and a folded shuffle among folded neighbours
# costs no more than a register one. The score is the larger of the two
# models' cycles, each over its goal (1.15 times the vector-port bound on
# Skylake, 1.35 times on Zen 3).

OPEN_LIMITS = (3, 4)
FIRST_HALF_BONUS = (40,)
REFINEMENTS = 4
VECTOR_OPS = 954 * GROUPS
GOALS = ((SKYLAKE, 1.15 * VECTOR_OPS / 3), (ZEN3, 1.35 * VECTOR_OPS / 4))
MASK_REG = NUM_REGS - 1


def candidates(consts, groups):
    units = unit_order(groups)
    fixed = {consts.by_key["rot8"]: MASK_REG}
    for open_limit in OPEN_LIMITS:
        for target in (SKYLAKE, ZEN3):
            for bonus in FIRST_HALF_BONUS:
                folded = set()
                for refinement in range(REFINEMENTS + 1):
                    order = schedule(units, folded, open_limit, target)
                    alloc = Allocator(order, fixed, bonus)
                    body = alloc.run()
                    folded = alloc.folded
                    if refinement == 0:
                        continue
                    label = "open %d, for %s, first-half bonus %d, refinement %d" % (
                        open_limit, target.name, bonus, refinement)
                    yield label, body, alloc, fixed


def choose(report=None):
    consts = Constants()
    groups = [GroupBuilder(g, consts).build() for g in range(GROUPS)]
    best = None
    for label, body, alloc, fixed in candidates(consts, groups):
        cycles = [model_cycles(body, m) for m, _ in GOALS]
        score = max(c / goal for c, (_, goal) in zip(cycles, GOALS))
        if report:
            report.write("%-58s %s  score %.3f\n" % (
                label, "  ".join("%s %.1f" % (m.name, c / 16) for c, (m, _) in zip(cycles, GOALS)),
                score))
        if best is None or score < best[0]:
            best = (score, label, body, alloc, fixed, cycles)
    return consts, best


# ---------------------------------------------------------------------------
# Emission. Memory operands use short displacements where they can: rdi and
# rsi point 128 bytes into the two halves of the words array, rax into the
# constant table, rcx and rdx into the sixteen busiest stack slots (the rest
# are addressed from rsp). The count moves to r8, the caller's stack pointer
# to r11.

MNEMONIC = {"add": "vpaddd", "xor": "vpxor", "or": "vpor", "shr": "vpsrld",
            "shl": "vpslld", "shuf": "vpshufb"}


class Addressing:
    def __init__(self, consts, body, num_slots, fixed):
        uses = {}
        for item in body:
            for m in memory_operands(item):
                uses[m] = uses.get(m, 0) + 1
        for v in fixed:
            uses[v.home] = uses.get(v.home, 0) + 1
        # Constant rows and slots, busiest first.
        rank = {label: i for i, (label, _, _) in enumerate(consts.rows)}
        self.rows = sorted(consts.rows, key=lambda row: (-uses.get(("const", row[0]), 0),
                                                         rank[row[0]]))
        self.const_offset = {row[0]: 32 * i - 128 for i, row in enumerate(self.rows)}
        order = sorted(range(num_slots), key=lambda s: (-uses.get(("slot", s), 0), s))
        self.slot_place = {s: i for i, s in enumerate(order)}
        self.num_slots = num_slots

    def text(self, m):
        if m[0] == "const":
            return "ymmword ptr [rax %s]  /* %s */" % (disp(self.const_offset[m[1]]), m[1])
        if m[0] == "msg":
            offset = 64 * m[1] + 32 * m[2]
            if offset < 256:
                return "ymmword ptr [rdi %s]" % disp(offset - 128)
            return "ymmword ptr [rsi %s]" % disp(offset - 384)
        place = self.slot_place[m[1]]
        if place < 8:
            return "ymmword ptr [rcx %s]" % disp(32 * place - 128)
        if place < 16:
            return "ymmword ptr [rdx %s]" % disp(32 * place - 384)
        return "ymmword ptr [rsp + %d]" % (32 * place)


def disp(n):
    return ("+ %d" % n) if n >= 0 else ("- %d" % -n)


def memory_operands(item):
    if item[0] == "store":
        return [item[1]]
    if item[0] == "load":
        return [item[2]]
    return [o for o in item[2] if o[0] not in ("r", "imm")]


def line(item, addr):
    if item[0] == "store":
        return "vmovdqa %s, ymm%d" % (addr.text(item[1]), item[2])
    if item[0] == "load":
        return "vmovdqa ymm%d, %s" % (item[1], addr.text(item[2]))
    op, r, ops = item
    texts = []
    for o in ops:
        if o[0] == "r":
            texts.append("ymm%d" % o[1])
        elif o[0] == "imm":
            texts.append(str(o[1]))
        else:
            texts.append(addr.text(o))
    return "%s ymm%d, %s" % (MNEMONIC[op], r, ", ".join(texts))


def function_start(symbol):
    """The lines that open an assembly file and its one function: no
    executable stack, the CET note where the toolchain has one, the label."""
    return ["#if defined(__ELF__) && defined(__linux__)",
            '.section .note.GNU-stack,"",%progbits',
            "#endif",
            "#if defined(__ELF__) && defined(__CET__) && defined(__has_include)",
            "#if __has_include(<cet.h>)",
            "#include <cet.h>",
            "#endif",
            "#endif",
            "",
            ".intel_syntax noprefix",
            ".text",
            ".globl %s" % symbol,
            ".type %s, @function" % symbol,
            ".p2align 6",
            "%s:" % symbol,
            "    .cfi_startproc",
            "    endbr64"]


def generate():
    consts, (score, label, body, alloc, fixed, cycles) = choose()
    vector_ops = sum(1 for i in body if i[0] not in ("store", "load"))
    assert vector_ops == VECTOR_OPS
    addr = Addressing(consts, body, alloc.num_slots, fixed)
    lines = []
    w = lines.append
    w("/* Generated by generate_avx2_chain.py (varnholt-cpu-miner). Do not edit:")
    w("   change the generator and run it again.")
    w("")
    w("   void %s(uint32_t words[8][16], uint64_t count);" % SYMBOL)
    w("")
    w("   One step: %d vector operations, %d spill stores, %d explicit loads," % (
        vector_ops, alloc.stores, alloc.loads))
    w("   %d stack slots. Chosen schedule: %s." % (alloc.num_slots, label))
    w("   The generator's model: %s cycles per lane and compression. */" % ", ".join(
        "%s %.1f" % (m.name, c / 16) for c, (m, _) in zip(cycles, GOALS)))
    w("")
    lines.extend(function_start(SYMBOL))
    w("    test rsi, rsi")
    w("    jz .Lreturn")
    w("    mov r11, rsp")
    w("    .cfi_def_cfa_register r11")
    w("    and rsp, -32")
    w("    sub rsp, %d" % (32 * max(alloc.num_slots, 1)))
    w("    lea rcx, [rsp + 128]")
    w("    lea rdx, [rsp + 384]")
    w("    lea rax, [rip + .Lconstants + 128]")
    w("    mov r8, rsi")
    w("    lea rsi, [rdi + 384]")
    w("    add rdi, 128")
    for v, r in fixed.items():
        w("    vmovdqa ymm%d, %s" % (r, addr.text(v.home)))
    w(".p2align 6")
    w(".Lstep:")
    for item in body:
        w("    " + line(item, addr))
    w("    dec r8")
    w("    jnz .Lstep")
    w("    mov rsp, r11")
    w("    .cfi_def_cfa_register rsp")
    w("    vzeroupper")
    w(".Lreturn:")
    w("    ret")
    w("    .cfi_endproc")
    w(".size %s, . - %s" % (SYMBOL, SYMBOL))
    w("")
    w(".section .rodata")
    w(".p2align 5")
    w(".Lconstants:")
    for label_, data, comment in addr.rows:
        w("%s:  /* %s */" % (label_, comment))
        w("    .byte " + ", ".join("0x%02x" % b for b in data))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# The AVX-512 re-hash loop of the avx512 tier's wide_generated kernel:
#
#     void varnholt_avx512_rehash32(uint32_t words[8][32], uint64_t count);
#
# words[j][k] is word j of lane k, 64-byte aligned: lanes 0-15 (group A) one
# zmm per word, lanes 16-31 (group B) another. With thirty-two registers
# every state word of both groups has one of its own for the whole
# compression, each operation writes its result in place (vprord rotates in
# one instruction, non-destructively where a word is still zero), message
# words are memory operands of the additions, constants broadcast memory
# operands. Nothing is spilled, so what is left to choose is the order: a
# list schedule of the exact operation graph for a machine with four vector
# pipes of two cycles' latency, rotations on two of them.
#
# Measured on a Zen 5 core (4.49 GHz): additions and XORs four a cycle,
# rotations two, each two cycles from operand to result along one chain; but
# independent chains of additions run as if a result took three cycles
# unless their number is a multiple of four (six chains: 0.49 cycles an
# operation instead of 0.33), as if a result reached an operation on another
# pipe a cycle late. Two groups' critical path at three cycles is 15.7
# cycles per lane and compression, above the pipe bound; this order runs at
# 14.6, the intrinsic kernel at 14.2. What limits both is the number of G's
# under way: eight independent chains of additions, XORs and rotations run
# 2.9 operations a cycle there, twelve 3.6, sixteen 3.9; but more than eight
# G's need more than thirty-two registers, and ten chains with two words of
# each in memory run 2.8. The order above is kept for cores where the model
# holds better; the miner never mines with it.

ZEN5_PIPES = 4
ZEN5_ROTATE_PIPES = 2
ZEN5_LATENCY = 2
ZEN5_LOADS = 2
ZEN5_STORES = 2
WIDE_SYMBOL = "varnholt_avx512_rehash32"
WIDE_GROUP_BYTES = 64
WIDE_ROW_BYTES = 128


class WideIns:
    """op dst, srcs: registers are ("z", n), a message word ("msg", j, g), a
    constant ("bcst", key); "store" writes srcs[0] to the word `dst`."""

    def __init__(self, op, dst, srcs, imm=None):
        self.op = op
        self.dst = dst
        self.srcs = srcs
        self.imm = imm

    def reads(self):
        return [v for v in self.srcs if v[0] == "z"]

    def writes(self):
        return self.dst if self.op != "store" else None

    def memory(self):
        return [v for v in self.srcs if v[0] == "msg"] + ([self.dst] if self.op == "store" else [])


def wide_group(g, consts):
    """One group's compression in program order, every state word in its
    own register; consts maps a key to its 32-bit value."""
    reg = [("z", 16 * g + j) for j in range(16)]
    out = []
    # A word is "zero", ("const", key) until first written, or "reg".
    state = ["reg"] * 16  # a words: IV, folded below
    for i in range(4):
        state[4 + i] = ("const", "iv%d" % (4 + i))
        state[8 + i] = ("const", "iv%d" % i)
    state[12] = state[13] = "zero"
    state[14] = ("const", "blocklen")
    state[15] = ("const", "flags")
    consts.update({"iv%d" % k: IV[k] for k in range(8)})
    consts["blocklen"] = BLOCK_LEN
    consts["flags"] = FLAGS

    def msg(r, position):
        j = SCHEDULE[r][position]
        return ("msg", j, g) if j < 8 else None

    def emit(op, dst, *srcs, imm=None):
        out.append(WideIns(op, dst, list(srcs), imm))

    # The first G's a1 = m + IV[i] + IV[4+i], the constants folded. The even
    # message words are still in the registers where the previous step left
    # its output words (the prologue loads them for the first step): taken
    # from there, the step need not wait for its own stores to come back from
    # memory. In this order, each register is read before it is written.
    for i in range(4):
        key = "ivsum%d" % i
        consts[key] = (IV[i] + IV[4 + i]) & 0xFFFFFFFF
        emit("add", reg[i], reg[2 * i], ("bcst", key))

    for r, level, i, (a, b, c, d), half, after_at in g_halves():
        after = msg(*after_at) if after_at else None
        # a1 = a + b, where a already holds a + m; the first G's a1 is made
        # before the walk.
        if (r, level, half) != (0, 0, 0):
            assert state[b] == "reg"
            emit("add", reg[a], reg[a], reg[b])
        # d = rotr(d ^ a1, 16 or 8)
        n1, n2 = (16, 12) if half == 0 else (8, 7)
        if state[d] == "zero":
            emit("ror", reg[d], reg[a], imm=n1)
        else:
            if state[d] == "reg":
                emit("xor", reg[d], reg[d], reg[a])
            else:
                emit("xor", reg[d], reg[a], ("bcst", state[d][1]))
            emit("ror", reg[d], reg[d], imm=n1)
        state[d] = "reg"
        if after is not None:
            emit("add", reg[a], reg[a], after)
        # c = c + d; b = rotr(b ^ c, 12 or 7)
        if state[c] == "reg":
            emit("add", reg[c], reg[c], reg[d])
        else:
            emit("add", reg[c], reg[d], ("bcst", state[c][1]))
        state[c] = "reg"
        if state[b] == "reg":
            emit("xor", reg[b], reg[b], reg[c])
        else:
            emit("xor", reg[b], reg[c], ("bcst", state[b][1]))
        state[b] = "reg"
        emit("ror", reg[b], reg[b], imm=n2)
    for j in range(8):
        emit("xor", reg[j], reg[j], reg[j + 8])
        out.append(WideIns("store", ("msg", j, g), [reg[j]]))
    return out


def wide_schedule(groups):
    """List schedule of both groups' operations: each cycle up to four
    vector operations (two rotations at most) issue, the one with the
    longest chain to the end first. Program order must keep every read of
    a register before its next write, and every read of a message word
    before the store that replaces it. Returns the order and its cycles."""
    prog = [ins for group in groups for ins in group]
    preds = {k: [] for k in range(len(prog))}
    last_write = {}
    reads_since = {}
    mem_reads = {}
    for k, ins in enumerate(prog):
        for v in ins.reads():
            if v in last_write:
                preds[k].append((last_write[v], ZEN5_LATENCY))
        if ins.op == "store":
            for q in mem_reads.get(ins.dst, []):
                preds[k].append((q, 0))
        for v in ins.memory():
            if ins.op != "store":
                mem_reads.setdefault(v, []).append(k)
        w = ins.writes()
        if w is not None:
            for q in reads_since.get(w, []):
                if q != k:
                    preds[k].append((q, 0))
            if w in last_write:
                preds[k].append((last_write[w], 1))
            last_write[w] = k
            reads_since[w] = []
        for v in ins.reads():
            reads_since.setdefault(v, []).append(k)
    succs = {k: [] for k in preds}
    for k, ps in preds.items():
        for q, lat in ps:
            succs[q].append((k, lat))
    height = {}
    for k in reversed(range(len(prog))):
        height[k] = max([lat + height[s] for s, lat in succs[k]], default=ZEN5_LATENCY)
    done = {}
    order = []
    waiting = set(range(len(prog)))
    cycle = 0
    while waiting:
        ready = [k for k in waiting
                 if all(q in done and done[q] + lat <= cycle for q, lat in preds[k])]
        ready.sort(key=lambda k: (-height[k], k))
        pipes, rotations, loads, stores = ZEN5_PIPES, ZEN5_ROTATE_PIPES, ZEN5_LOADS, ZEN5_STORES
        for k in ready:
            ins = prog[k]
            if ins.op == "store":
                if stores == 0:
                    continue
                stores -= 1
            elif ins.op == "load":
                if loads == 0:
                    continue
                loads -= 1
            else:
                if pipes == 0 or (ins.op == "ror" and rotations == 0):
                    continue
                pipes -= 1
                if ins.op == "ror":
                    rotations -= 1
            done[k] = cycle
            order.append(prog[k])
            waiting.discard(k)
        cycle += 1
    return order, cycle


WIDE_MNEMONIC = {"add": "vpaddd", "xor": "vpxord", "ror": "vprord"}


def wide_operand(v):
    if v[0] == "z":
        return "zmm%d" % v[1]
    if v[0] == "msg":
        return "zmmword ptr [rdi + %d]" % (WIDE_ROW_BYTES * v[1] + WIDE_GROUP_BYTES * v[2])
    return "dword ptr [rip + .Lwide_%s]{1to16}" % v[1]


def generate_wide():
    consts = {}
    groups = [wide_group(g, consts) for g in range(GROUPS)]
    order, cycles = wide_schedule(groups)
    vector_ops = sum(1 for ins in order if ins.op in WIDE_MNEMONIC)
    lanes = 16 * GROUPS
    bound = vector_ops / ZEN5_PIPES
    lines = []
    w = lines.append
    w("/* Generated by generate_avx2_chain.py --kernel avx512 (varnholt-cpu-miner).")
    w("   Do not edit: change the generator and run it again.")
    w("")
    w("   void %s(uint32_t words[8][32], uint64_t count);" % WIDE_SYMBOL)
    w("")
    w("   One step: %d vector operations (%d rotations), every state word in a" % (
        vector_ops, sum(1 for ins in order if ins.op == "ror")))
    w("   register of its own. The generator's list schedule: %d cycles for" % cycles)
    w("   both groups, %.2f per lane and compression; the pipe bound %.2f. */" % (
        cycles / lanes, bound / lanes))
    w("")
    lines.extend(function_start(WIDE_SYMBOL))
    w("    test rsi, rsi")
    w("    jz .Lwide_return")
    for g in range(GROUPS):
        for i in range(4):
            w("    vmovdqa32 zmm%d, %s" % (16 * g + 2 * i, wide_operand(("msg", 2 * i, g))))
    w(".p2align 6")
    w(".Lwide_step:")
    for ins in order:
        if ins.op == "load":
            w("    vmovdqa32 %s, %s" % (wide_operand(ins.dst), wide_operand(ins.srcs[0])))
        elif ins.op == "store":
            w("    vmovdqa32 %s, %s" % (wide_operand(ins.dst), wide_operand(ins.srcs[0])))
        else:
            ops = [wide_operand(ins.dst)] + [wide_operand(v) for v in ins.srcs]
            if ins.imm is not None:
                ops.append(str(ins.imm))
            w("    %s %s" % (WIDE_MNEMONIC[ins.op], ", ".join(ops)))
    w("    dec rsi")
    w("    jnz .Lwide_step")
    w("    vzeroupper")
    w(".Lwide_return:")
    w("    ret")
    w("    .cfi_endproc")
    w(".size %s, . - %s" % (WIDE_SYMBOL, WIDE_SYMBOL))
    w("")
    w(".section .rodata")
    w(".p2align 2")
    for key in sorted(consts):
        w(".Lwide_%s:  .long 0x%08x" % (key, consts[key]))
    return "\n".join(lines) + "\n"


def main():
    p = argparse.ArgumentParser(description="Writes the re-hash loop of the sixteen_lane_asm "
                                "kernel (AVX2) or of the wide_generated one (AVX-512).")
    p.add_argument("-o", "--output", help="file to write (default: standard output)")
    p.add_argument("--report", action="store_true",
                   help="list every candidate schedule with its modelled cycles, and stop")
    p.add_argument("--kernel", choices=("avx2", "avx512"), default="avx2",
                   help="the sixteen_lane_asm AVX2 loop (default) or the wide_generated "
                   "AVX-512 one")
    args = p.parse_args()
    if args.report:
        choose(sys.stdout)
        return
    text = generate() if args.kernel == "avx2" else generate_wide()
    if args.output:
        with open(args.output, "w", encoding="ascii") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
