"""The generic value operations of records and choices: what lets a record be a member, a vector
item or an alternative of another generated type (RuxXsdGenerated.h), and Equal/Less."""


def declare_value_ops(T, writer, default_ctor, out):
    out('RUX_VALUE_OPS_COPY_SWAP(%s);' % T)
    out('inline %s* RuxXsdValueConstructDefault(%s* value, RuxAllocator* allocator)' % (T, T))
    out('{')
    out('    return %s%s(value, allocator);' % (T, default_ctor))
    out('}')
    out('int RuxXsdValueCompare(const %s* a, const %s* b);' % (T, T))
    out('inline bool RuxXsdWriteValue(const %s* value, const char* name, bool compact, '
        'RuxString* output)' % T)
    out('{')
    out('    return %s%s(value, name, nullptr, nullptr, compact, output);' % (T, writer))
    out('}')


def declare_equal_less(T, out):
    out('bool %sEqual(const %s* a, const %s* b);' % (T, T, T))
    out('bool %sLess(const %s* a, const %s* b);' % (T, T, T))


def define_equal_less(T, out):
    out('bool %sEqual(const %s* a, const %s* b)' % (T, T, T))
    out('{')
    out('    return RuxXsdValueCompare(a, b) == 0;')
    out('}')
    out('bool %sLess(const %s* a, const %s* b)' % (T, T, T))
    out('{')
    out('    return RuxXsdValueCompare(a, b) < 0;')
    out('}')


def declare_vector(t, out):
    if t.wants_vector:
        out('RUX_VECTOR_INSTANCE(%s);' % t.cname)
