"""Operations a type offers under more names than its own family gives it: the other family's
names of construction, writing and the document interface (gen:also), a writer of a whole list of
the type under one element name (gen:listWriter), and further names of a type's own operations
(gen:forward). Each is an inline forwarder in the header, written after the type's own
declarations. Every name is checked against the operations the type already declares: a name that
already stands for another operation with the same parameters is refused, since C++ could not tell
the two apart."""

from collections import namedtuple
from types import SimpleNamespace

from .model import SchemaError
from .naming import (Names, constructors, has_assign_content, inherited_ops, names_of, record_ops,
                     receiver)

# role: what the operation does, the same in both families (None for operations that only take
# part in the collision check); params: C parameter declarations, names included.
Sig = namedtuple('Sig', 'role name result params')

WRITER_PARAMS = ['const char* name', 'const char* prefix', 'const char* ns', 'bool compact',
                 'RuxString* output']


def param_types(params):
    return tuple(p.rsplit(' ', 1)[0] for p in params)


def argument(param):
    return param.split()[-1].lstrip('*')


# ---- The operations of each kind of type, in one family ----

def record_sigs(r, n, with_accessors):
    R = r.cname
    result = []
    for name, text, params, _ in constructors(r, n):
        result.append(Sig(('construct', text), R + name, R + '*',
                          ['%s* record' % R] + params + ['RuxAllocator* allocator']))
    result.append(Sig(('default',), R + n.default_ctor, R + '*',
                      ['%s* record' % R, 'RuxAllocator* allocator']))
    result.append(Sig(('writer',), R + n.writer, 'bool',
                      ['const %s* record' % R] + WRITER_PARAMS))
    if not with_accessors:
        return result
    pair = ['%s* record' % R, 'const %s* source' % R]
    result += [Sig(None, R + 'ConstructCopy', R + '*', pair), Sig(None, R + 'Assign', R + '*', pair),
               Sig(None, R + 'Destruct', 'void', ['%s* record' % R])]
    if has_assign_content(r):
        result.append(Sig(None, R + n.assign_content, R + '*', pair))
    for op in ['Equal', 'Less']:
        result.append(Sig(None, R + op, 'bool', ['const %s* a' % R, 'const %s* b' % R]))
    for op in record_ops(r):
        result.append(Sig(None, R + op.name, op.result,
                          [receiver(op.key, R)] + ([op.param] if op.param else [])))
    if r.base:
        for _, _, op, mine in inherited_ops(r):
            result.append(Sig(None, R + mine, op.result,
                              [receiver(op.key, R)] + ([op.param] if op.param else [])))
    return result


def choice_sigs(c, n, with_accessors):
    C = c.cname
    result = [Sig(('writer',), C + n.writer, 'bool', ['const %s* choice' % C] + WRITER_PARAMS)]
    for alt in c.alts:
        forms = [(False, value_decl(alt))] + ([(True, 'const char* text')] if alt.is_text else [])
        for text, param in forms:
            result.append(Sig(('construct', alt.cname, text), C + n.alt_construct(alt, text),
                              C + '*', ['%s* choice' % C, param, 'RuxAllocator* allocator']))
    if with_accessors:
        for alt in c.alts:
            result.append(Sig(None, C + n.get(alt), '', ['const %s* choice' % C]))
            result.append(Sig(None, C + n.set(alt), '', ['%s* choice' % C, value_decl(alt)]))
            if alt.is_text:
                result.append(Sig(None, C + n.set(alt, True), '',
                                  ['%s* choice' % C, 'const char* text']))
        result.append(Sig(None, C + 'ConstructDefault', C + '*',
                          ['%s* choice' % C, 'RuxAllocator* allocator']))
        result.append(Sig(None, C + n.choice_kind, 'uint32_t', ['const %s* choice' % C]))
        result.append(Sig(None, C + n.choice_kind_name, 'const char*', ['uint32_t kind']))
        pair = ['%s* choice' % C, 'const %s* source' % C]
        result += [Sig(None, C + 'ConstructCopy', C + '*', pair),
                   Sig(None, C + 'Assign', C + '*', pair),
                   Sig(None, C + 'Destruct', 'void', ['%s* choice' % C])]
    return result


def value_decl(m):
    return '%s value' % m.ctype if m.by_value else 'const %s* value' % m.ctype


def enum_sigs(e, n):
    E = e.cname
    return [Sig(('parse',), E + n.enum_parse, 'void', ['%s* value' % E, 'const RuxString* text']),
            Sig(('append',), E + n.enum_append, 'RuxString*',
                ['%s value' % E, 'RuxString* output']),
            Sig(('writer',), E + n.writer, 'bool', ['%s value' % E] + WRITER_PARAMS)]


def document_sigs(record, version, n):
    R = record.cname
    result = [
        Sig(('parseBuffer',), R + n.doc_buffer, R + '*',
            ['const char* text', 'size_t length', 'RuxAllocator* allocator']),
        Sig(('parseCStr',), R + n.doc_cstr, R + '*', ['const char* text', 'RuxAllocator* allocator']),
        Sig(('writeDocument',), R + n.doc_write, 'bool',
            ['const %s* record' % R, 'bool withNamespace', 'bool compact', 'RuxString* output'])]
    if version is not None:
        _, attr = record.version_attr()
        result += [Sig(('version',), R + n.version, attr.ctype, []),
                   Sig(('hasVersion',), R + n.has_version, 'bool', ['const %s* record' % R])]
    return result


# ---- Forwarders ----

def forward(sig, target, out):
    out('inline %s %s(%s)' % (sig.result, sig.name, ', '.join(sig.params) or 'void'))
    out('{')
    call = '%s(%s)' % (target, ', '.join(argument(p) for p in sig.params))
    out('    %s%s;' % ('' if sig.result == 'void' else 'return ', call))
    out('}')


class Forwarders:
    """The forwarders of one type, refused where a name would stand for two operations with the
    same parameters."""

    def __init__(self, t, own, schema=None):
        self.t, self.schema = t, schema or t.schema
        self.taken = {(s.name, param_types(s.params)): s for s in own}

    def add(self, sig, target, out):
        key = (sig.name, param_types(sig.params))
        if key in self.taken:
            if self.taken[key].role is not None and self.taken[key].role == sig.role:
                return  # both families name this operation alike
            raise SchemaError('%s: %s would name two operations with the parameters (%s)' %
                              (self.schema.path, sig.name, ', '.join(key[1])))
        self.taken[key] = sig
        forward(sig, target, out)


def other_family(schema):
    return Names(schema.also) if schema.also else None


def add_family(fw, own, other, out, what):
    """Forwarders under the other family's names to the operations of the same role."""
    by_role = {s.role: s for s in own if s.role is not None}
    added = False
    for sig in other:
        target = by_role.get(sig.role)
        if target is None:
            continue
        if not added:
            out('// %s under the names of the "%s" family.' % (what, fw.schema.also))
            added = True
        fw.add(sig, target.name, out)


def add_named(fw, t, own, out):
    """gen:forward="Op=Name ...": Name as a further name of the type's operation Op."""
    if not getattr(t, 'forward', None):
        return
    by_name = {s.name: s for s in own}
    for pair in t.forward.split():
        op, _, extra = pair.partition('=')
        # "::Name" is a whole name, for a vocabulary whose names do not all begin with the type's.
        name = extra[2:] if extra.startswith('::') else t.cname + extra
        if not op or not extra or name == '':
            raise SchemaError('%s: %s: gen:forward takes Operation=Name pairs' %
                              (t.schema.path, t.cname))
        sig = by_name.get(t.cname + op)
        if sig is None:
            raise SchemaError('%s: gen:forward names %s, which %s does not have' %
                              (t.schema.path, op, t.cname))
        out('// %s%s under a further name.' % (t.cname, op))
        fw.add(Sig(None, name, sig.result, sig.params), sig.name, out)


def add_list_writer(fw, t, out):
    if not getattr(t, 'list_writer', None):
        return
    T, n = t.cname, names_of(t)
    sig = Sig(None, t.list_writer, 'bool',
              ['const RuxVector_%s* list' % T] + WRITER_PARAMS)
    fw.add(sig, None, lambda *_: None)
    out('// Every item of the list as an element of the name given; an item that fails to write')
    out('// does not stop the others.')
    out('inline %s %s(%s)' % (sig.result, sig.name, ', '.join(sig.params)))
    out('{')
    out('    if (!list || !output)')
    out('        return false;')
    out('    for (const %s* item = list->begin; item != list->end; ++item)' % T)
    out('        (void)%s%s(item, name, prefix, ns, compact, output);' % (T, n.writer))
    out('    return true;')
    out('}')


def declare_record(r, out):
    n, other = names_of(r), other_family(r.schema)
    own = record_sigs(r, n, True)
    fw = Forwarders(r, own)
    if other:
        add_family(fw, own, record_sigs(r, other, False), out, 'Construction and writing')
    add_named(fw, r, own, out)
    add_list_writer(fw, r, out)


def declare_choice(c, out):
    other = other_family(c.schema)
    own = choice_sigs(c, names_of(c), True)
    fw = Forwarders(c, own)
    if other:
        add_family(fw, own, choice_sigs(c, other, False), out, 'Construction and writing')
    add_named(fw, c, own, out)


def enum_own_sigs(e, n):
    """The enumeration's operations in its own family, as far as gen:forward may name them."""
    E = e.cname
    pair = ['%s* value' % E, 'const %s* source' % E]
    return enum_sigs(e, n) + [
        Sig(None, E + 'ConstructDefault', E + '*', ['%s* value' % E]),
        Sig(None, E + 'ConstructCopy', E + '*', pair), Sig(None, E + 'Assign', E + '*', pair),
        Sig(None, E + 'Destruct', 'void', ['%s* value' % E]),
        Sig(None, E + n.enum_name, 'const char*', ['%s value' % E]),
        Sig(None, E + 'Validate', 'bool', ['const %s* value' % E])]


def declare_enum(e, out):
    other = other_family(e.schema)
    own = enum_own_sigs(e, names_of(e))
    fw = Forwarders(e, own)
    if other:
        add_family(fw, own, enum_sigs(e, other), out, 'Conversions and writing')
    add_named(fw, e, own, out)


def declare_document(schema, record, version, out):
    other = other_family(schema)
    R = record.cname
    n = Names(schema.style, schema.names)
    own = document_sigs(record, version, n) + [
        Sig(None, R + 'GetSchema', 'const RuxXsdSchema*', []),
        Sig(None, R + n.doc_destroy, 'void', ['%s* record' % R])]
    fw = Forwarders(record, own, schema)
    if other:
        add_family(fw, own, document_sigs(record, version, other), out, 'The document interface')
    root = SimpleNamespace(cname=R, schema=schema, forward=record.doc_forward)
    add_named(fw, root, own, out)
