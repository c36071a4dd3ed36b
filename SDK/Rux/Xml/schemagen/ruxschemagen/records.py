"""Records: one struct per complex type (and per repeated or optional nested group) holding the
base part, the element members, their presence word, the attribute record and the allocator;
with its construction, copy, assignment, comparison and member accessors."""

from . import descriptors, families, forwarders, writers
from .model import bit, field, presence
from .naming import accessor_ops, constructors, has_assign_content, names_of, record_ops, receiver
from .values import declare_equal_less, declare_value_ops, declare_vector, define_equal_less


def declare(r, out):
    n, R = names_of(r), r.cname
    out('// %s %s.' % ('Group' if r.is_group else 'Record', R))
    if r.has_attr_record():
        A = r.attr_record_name()
        out('struct %s' % A)
        out('{')
        for a in r.attrs:
            out('    %s %s;' % (a.ctype, a.cname))
        out('    uint32_t presence_;')
        out('};')
        if r.attr_record:
            # A public attribute record has the record operations of its own, which the type's
            # use; its strings take the allocator given (or the source's, when copied).
            out('%s* %s%s(%s* attributes, RuxAllocator* allocator);' % (A, A, n.default_ctor, A))
            out('%s* %sConstructCopy(%s* attributes, const %s* source);' % (A, A, A, A))
            out('%s* %sAssign(%s* attributes, const %s* source);' % (A, A, A, A))
            out('void %sDestruct(%s* attributes);' % (A, A))
    out('struct %s' % R)
    out('{')
    if r.base:
        out('    %s base_;' % r.base.cname)
    for m in r.value_members():
        out('    %s %s;' % (m.ctype, m.cname))
    if r.optional_members():
        out('    uint32_t presence_;')
    if r.has_attr_record():
        out('    %s attributes_;' % r.attr_record_name())
    out('    RuxAllocator* allocator_;')
    out('};')
    for name, _, params, _ in constructors(r):
        out('%s* %s%s(%s);' % (R, R, name, ', '.join(['%s* record' % R] + params +
                                                     ['RuxAllocator* allocator'])))
    out('%s* %s%s(%s* record, RuxAllocator* allocator);' % (R, R, n.default_ctor, R))
    out('%s* %sConstructCopy(%s* record, const %s* source);' % (R, R, R, R))
    out('%s* %sAssign(%s* record, const %s* source);' % (R, R, R, R))
    if has_assign_content(r):
        out('// As Assign, leaving the attributes of the record as they are.')
        out('%s* %s%s(%s* record, const %s* source);' % (R, R, n.assign_content, R, R))
    out('void %sDestruct(%s* record);' % (R, R))
    declare_equal_less(R, out)
    writers.declare_record_writer(r, out)
    for op in record_ops(r):
        args = [receiver(op.key, R)] + ([op.param] if op.param else [])
        out('%s %s%s(%s);' % (op.result, R, op.name, ', '.join(args)))
    if r.base:
        forwarders.declare_base(r, out)
    declare_value_ops(R, n.writer, n.default_ctor, out)
    if not r.is_group:
        descriptors.declare_type(r, out)
    declare_vector(r, out)
    families.declare_record(r, out)


def define(r, out):
    define_assign_helpers(r, out)
    define_lifecycle(r, out)
    define_compare(r, out)
    writers.define_record_writer(r, out)
    define_accessors(r, out)
    forwarders.define_choice(r, out)
    if r.base:
        forwarders.define_base(r, out)
    if not r.is_group:
        descriptors.define_record(r, out)


# ---- Assignment ----

def define_assign_helpers(r, out):
    R = r.cname
    out('namespace')
    out('{')
    # A type without elements (its record holds only the allocator) names no parameter.
    names = ('record', 'source') if r.value_members() else ('', '')
    out('bool AssignElements(%s*%s, const %s*%s)' % (R, ' ' + names[0] if names[0] else '', R,
                                                    ' ' + names[1] if names[1] else ''))
    out('{')
    out('    return %s;' % assign_chain(r.value_members()))
    out('}')
    if r.has_attr_record():
        out('bool AssignAttributes(%s* record, const %s* source)' % (R, R))
        out('{')
        if r.attr_record:
            out('    return %sAssign(&record->attributes_, &source->attributes_) != nullptr;' %
                r.attr_record)
        else:
            out('    return %s;' % assign_chain(r.attrs))
        out('}')
    out('}  // namespace')
    if r.attr_record:
        define_attr_record(r, out)


def define_attr_record(r, out):
    """The operations of a public attribute record, over the attributes of a record whose
    attributes_ member it is: the accessors of the record's own members apply unchanged."""
    n, A = names_of(r), r.attr_record
    out('%s* %s%s(%s* attributes, RuxAllocator* allocator)' % (A, A, n.default_ctor, A))
    out('{')
    out('    std::memset(static_cast<void*>(attributes), 0, sizeof *attributes);')
    for a in r.attrs:
        if not a.optional:
            out('    RuxXsdValueConstructDefault(&attributes->%s, allocator);' % a.cname)
    if all(a.optional for a in r.attrs):
        out('    (void)allocator;')
    out('    return attributes;')
    out('}')
    out('%s* %sConstructCopy(%s* attributes, const %s* source)' % (A, A, A, A))
    out('{')
    out('    if (!attributes || !source)')
    out('        return nullptr;')
    out('    %s%s(attributes, nullptr);' % (A, n.default_ctor))
    out('    if (%sAssign(attributes, source))' % A)
    out('        return attributes;')
    out('    %sDestruct(attributes);' % A)
    out('    return nullptr;')
    out('}')
    out('%s* %sAssign(%s* attributes, const %s* source)' % (A, A, A, A))
    out('{')
    out('    if (!attributes || !source)')
    out('        return nullptr;')
    out('    if (attributes == source)')
    out('        return attributes;')
    parts = []
    for a in r.attrs:
        if not a.optional:
            parts.append('RuxXsdValueAssign(&attributes->%s, &source->%s) != nullptr' %
                         (a.cname, a.cname))
        else:
            parts.append('RuxXsdAssignOptional(&attributes->%s, &attributes->presence_, '
                         '&source->%s, source->presence_, %s)' % (a.cname, a.cname, bit(a)))
    out('    return %s ? attributes : nullptr;' % ' &&\n           '.join(parts))
    out('}')
    out('void %sDestruct(%s* attributes)' % (A, A))
    out('{')
    out('    if (!attributes)')
    out('        return;')
    for a in r.attrs:
        if a.optional:
            out('    RuxXsdDestructOptional(&attributes->%s, attributes->presence_, %s);' %
                (a.cname, bit(a)))
        else:
            out('    RuxXsdValueDestruct(&attributes->%s);' % a.cname)
    out('    attributes->presence_ = 0;')
    out('}')


def assign_chain(members):
    """Assignment of each member, an optional one by the four cases of the two presence bits."""
    parts = []
    for m in members:
        f, p = field(m), presence(m)
        if not m.optional:
            parts.append('RuxXsdValueAssign(&record->%s, &source->%s) != nullptr' % (f, f))
        elif m.repeated:
            parts.append('RuxXsdAssignOptionalVector(&record->%s, &record->%s, &source->%s, '
                         'source->%s, %s)' % (f, p, f, p, bit(m)))
        else:
            parts.append('RuxXsdAssignOptional(&record->%s, &record->%s, &source->%s, '
                         'source->%s, %s)' % (f, p, f, p, bit(m)))
    return ' &&\n           '.join(parts) if parts else 'true'


# ---- Construction, copy, assignment, destruction ----

def define_lifecycle(r, out):
    n, R = names_of(r), r.cname
    members = r.value_members() + ([] if r.attr_record else r.attrs)
    out('%s* %s%s(%s* record, RuxAllocator* allocator)' % (R, R, n.default_ctor, R))
    out('{')
    out('    std::memset(static_cast<void*>(record), 0, sizeof *record);')
    if r.base:
        out('    %s%s(&record->base_, allocator);' % (r.base.cname, names_of(r.base).default_ctor))
    for m in members:
        # Optional single members stay unconstructed until they are set.
        if not m.optional or m.repeated:
            out('    RuxXsdValueConstructDefault(&record->%s, allocator);' % field(m))
    if r.attr_record:
        out('    %s%s(&record->attributes_, allocator);' % (r.attr_record, n.default_ctor))
    out('    record->allocator_ = allocator;')
    out('    return record;')
    out('}')
    for name, text, params, stores in constructors(r):
        define_constructor(r, name, text, params, stores, out)
    out('%s* %sConstructCopy(%s* record, const %s* source)' % (R, R, R, R))
    out('{')
    out('    if (!record || !source)')
    out('        return nullptr;')
    out('    %s%s(record, source->allocator_);' % (R, n.default_ctor))
    out('    if (%sAssign(record, source))' % R)
    out('        return record;')
    out('    %sDestruct(record);' % R)
    out('    return nullptr;')
    out('}')
    steps = ['AssignElements(record, source)']
    attrs = ['AssignAttributes(record, source)'] if r.has_attr_record() else []
    base_assign, base_content = [], []
    if r.base:
        base_assign = ['%sAssign(&record->base_, &source->base_) != nullptr' % r.base.cname]
        op = names_of(r.base).assign_content if r.base.has_attributes() else 'Assign'
        base_content = ['%s%s(&record->base_, &source->base_) != nullptr' % (r.base.cname, op)]
    out('// The record keeps its own allocator: a document made by the parser goes back to the')
    out('// allocator it came from whatever was assigned to it.')
    define_assign(R, 'Assign', base_assign + steps + attrs, out)
    if has_assign_content(r):
        define_assign(R, names_of(r).assign_content, base_content + steps, out)
    out('void %sDestruct(%s* record)' % (R, R))
    out('{')
    out('    if (!record)')
    out('        return;')
    if r.base:
        out('    %sDestruct(&record->base_);' % r.base.cname)
    for m in members:
        if m.optional and not m.repeated:
            out('    RuxXsdDestructOptional(&record->%s, record->%s, %s);' %
                (field(m), presence(m), bit(m)))
        else:
            out('    RuxXsdValueDestruct(&record->%s);' % field(m))
    if r.optional_members():
        out('    record->presence_ = 0;')
    if r.attr_record:
        out('    %sDestruct(&record->attributes_);' % r.attr_record)
    elif r.has_attr_record():
        out('    record->attributes_.presence_ = 0;')
    out('}')


def define_assign(R, name, steps, out):
    out('%s* %s%s(%s* record, const %s* source)' % (R, R, name, R, R))
    out('{')
    out('    if (!record || !source)')
    out('        return nullptr;')
    out('    if (record == source)')
    out('        return record;')
    out('    return %s ? record : nullptr;' % ' && '.join(steps))
    out('}')


def define_constructor(r, name, text, params, stores, out):
    """Construct: refused before anything is built when a required repeated member gets no item;
    destructs what it built when a copy fails."""
    n, R = names_of(r), r.cname
    out('%s* %s%s(%s)' % (R, R, name, ', '.join(['%s* record' % R] + params +
                                                ['RuxAllocator* allocator'])))
    out('{')
    counts = [args[1] for _, m, args in stores if m.repeated and not m.optional]
    checks = ['!record', '!allocator'] + ['%s == 0' % c for c in counts]
    out('    if (%s)' % ' || '.join(checks))
    out('        return nullptr;')
    out('    %s%s(record, allocator);' % (R, n.default_ctor))
    for path, m, args in stores:
        if m.by_value:
            out('    record->%s = %s;' % (field(m, path), args[0]))
    parts = [construct_store(path, m, args, text) for path, m, args in stores if not m.by_value]
    if parts:
        out('    if (%s)' % ' &&\n        '.join(parts))
        out('        return record;')
        out('    %sDestruct(record);' % R)
        out('    return nullptr;')
    else:
        out('    return record;')
    out('}')


def construct_store(path, m, args, text):
    target = 'record->' + field(m, path)
    if m.repeated:
        items, count = args
        if text and m.is_text_vector:
            return 'RuxXsdVectorAppendTexts(&%s, %s, %s)' % (target, items, count)
        return '%s && RuxXsdVectorAppendArray(&%s, %s, %s)' % (items, target, items, count)
    arg = args[0]
    if m.is_text and text:
        return '%s && RuxStringAssignCStr(&%s, %s)' % (arg, target, arg)
    return '%s && RuxXsdValueAssign(&%s, %s)' % (arg, target, arg)


# ---- Comparison ----

def define_compare(r, out):
    """Member by member in declaration order; an absent optional member orders before a present
    one."""
    R = r.cname
    if not r.base and not r.value_members() and not r.attrs:
        out('int RuxXsdValueCompare(const %s*, const %s*)' % (R, R))
        out('{')
        out('    return 0;')
        out('}')
        define_equal_less(R, out)
        return
    out('int RuxXsdValueCompare(const %s* a, const %s* b)' % (R, R))
    out('{')
    if r.base:
        out('    if (const int order = RuxXsdValueCompare(&a->base_, &b->base_))')
        out('        return order;')
    for m in r.value_members() + r.attrs:
        f, p = field(m), presence(m)
        if not m.optional:
            expr = 'RuxXsdValueCompare(&a->%s, &b->%s)' % (f, f)
        elif m.repeated:
            b = bit(m)
            out('    if (const int order = RuxXsdComparePresence((a->%s & %s) != 0, (b->%s & %s) != 0))'
                % (p, b, p, b))
            out('        return order;')
            expr = 'RuxXsdValueCompare(&a->%s, &b->%s)' % (f, f)
        else:
            b = bit(m)
            expr = 'RuxXsdCompareOptional((a->%s & %s) != 0, &a->%s, (b->%s & %s) != 0, &b->%s)' % (
                p, b, f, p, b, f)
        out('    if (const int order = %s)' % expr)
        out('        return order;')
    out('    return 0;')
    out('}')
    define_equal_less(R, out)


# ---- Accessors ----

def define_accessors(r, out):
    n, R = names_of(r), r.cname
    for op in accessor_ops(r):
        kind, m, text = op.key
        f, p = field(m), presence(m)
        args = [receiver(op.key, R)] + ([op.param] if op.param else [])
        out('%s %s%s(%s)' % (op.result, R, op.name, ', '.join(args)))
        out('{')
        if kind == 'get' and text:
            out('    const RuxString* value = %s%s(record);' % (R, n.get(m)))
            out('    return value ? RuxStringCStr(value) : nullptr;')
        elif kind == 'get':
            cond = 'record && (record->%s & %s)' % (p, bit(m)) if m.optional else 'record'
            out('    return %s ? const_cast<%s*>(&record->%s) : nullptr;' % (cond, m.ctype, f))
        elif text:
            out('    if (!record || !text)')
            out('        return nullptr;')
            if m.optional:
                out('    const RuxString* stored = RuxXsdSetOptionalText(&record->%s, &record->%s, %s, text, record->allocator_);'
                    % (f, p, bit(m)))
            else:
                out('    const RuxString* stored = RuxStringAssignCStr(&record->%s, text);' % f)
            out('    return stored ? RuxStringCStr(stored) : nullptr;')
        elif op.result == 'void':
            out('    if (record)')
            out('        record->%s = value;' % f)
        else:
            out('    if (!record%s)' % ('' if m.by_value else ' || !value'))
            out('        return nullptr;')
            value = '&value' if m.by_value else 'value'
            if m.optional and m.repeated:
                # Vectors are always constructed: setting one only marks it present.
                out('    record->%s |= %s;' % (p, bit(m)))
                out('    return RuxXsdValueAssign(&record->%s, value);' % f)
            elif m.optional:
                out('    return RuxXsdSetOptional(&record->%s, &record->%s, %s, %s);' %
                    (f, p, bit(m), value))
            else:
                out('    return RuxXsdValueAssign(&record->%s, %s);' % (f, value))
        out('}')
