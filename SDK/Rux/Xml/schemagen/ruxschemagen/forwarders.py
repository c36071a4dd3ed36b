"""Operations of a record that forward to a part of it: the base part's accessors under the
record's name, and, for a type whose content is one choice, Get and Set of each alternative
through the choice member. The names come from naming.inherited_ops and naming.choice_forward_ops;
this module only writes the calls."""

from .model import bit, cap
from .naming import choice_forward_ops, inherited_ops, names_of, receiver


def argument(param):
    return param.split()[-1]


def declare_base(r, out):
    """The base part's getter and setters, then inline forwarders to every accessor of the bases'
    members."""
    R, B, name = r.cname, r.base.cname, cap(r.base_name)
    out('// The base part, and the accessors of the bases\' members through this record.')
    out('inline %s* %sGet%s(const %s* record)' % (B, R, name, R))
    out('{')
    out('    return record ? const_cast<%s*>(&record->base_) : nullptr;' % B)
    out('}')
    out('%s* %sSet%s(%s* record, const %s* base);' % (R, R, name, R, B))
    out('%s* %sSet%sContent(%s* record, const %s* base);' % (R, R, name, R, B))
    for path, ancestor, op, mine in inherited_ops(r):
        args = [receiver(op.key, R)] + ([op.param] if op.param else [])
        call = ['record ? &record->%s : nullptr' % path] + \
            ([argument(op.param)] if op.param else [])
        out('inline %s %s%s(%s)' % (op.result, R, mine, ', '.join(args)))
        out('{')
        out('    %s%s%s(%s);' % ('' if op.result == 'void' else 'return ', ancestor.cname,
                                 op.name, ', '.join(call)))
        out('}')


def define_base(r, out):
    """Set of the base part: whole, or its content only (the parser's store of an extension, which
    leaves the attributes to their own callbacks)."""
    R, B, name = r.cname, r.base.cname, cap(r.base_name)
    content_assign = names_of(r.base).assign_content if r.base.has_attributes() else 'Assign'
    for suffix, assign in (('', 'Assign'), ('Content', content_assign)):
        out('%s* %sSet%s%s(%s* record, const %s* base)' % (R, R, name, suffix, R, B))
        out('{')
        out('    return record && base && %s%s(&record->base_, base) ? record : nullptr;' %
            (B, assign))
        out('}')


def define_choice(r, out):
    """Get and Set of each alternative through the single choice member; a Set makes an optional
    choice present."""
    member = r.single_choice()
    if not member:
        return
    R, C, cn = r.cname, member.vtype.cname, names_of(member.vtype)
    f = 'record->' + member.cname
    for op in choice_forward_ops(r):
        kind, alt, text = op.key
        if kind == 'altget':
            out('%s %s%s(%s)' % (op.result, R, op.name, receiver(op.key, R)))
            out('{')
            cond = 'record && (record->presence_ & %s)' % bit(member) if member.optional else \
                'record'
            out('    return %s%s(%s ? &%s : nullptr);' % (C, cn.get(alt, text), cond, f))
            out('}')
            continue
        out('%s %s%s(%s, %s)' % (op.result, R, op.name, receiver(op.key, R), op.param))
        out('{')
        out('    if (!record)')
        out('        return nullptr;')
        if member.optional:
            out('    if (!(record->presence_ & %s))' % bit(member))
            out('    {')
            out('        %sConstructDefault(&%s, record->allocator_);' % (C, f))
            out('        record->presence_ |= %s;' % bit(member))
            out('    }')
        out('    return %s%s(&%s, %s);' % (C, cn.set(alt, text), f, argument(op.param)))
        out('}')
