"""Reads an annotated W3C XML Schema file, and the files it imports, into the model; refuses what
the generated code could not represent, saying why."""

import os
import xml.etree.ElementTree as ET

from .model import (ANY_TYPE, BUILTINS, RUNTIME_VECTORS, XS, Attr, Choice, ChoiceP, Elem, Enum,
                    GroupP, Member, Record, Schema, SchemaError, Seq, catches_all,
                    catches_all_before_end, gen, ident, xs)
from .naming import naming_table


class Loader:
    """Loads each schema file once; imports share the schemas already loaded."""

    def __init__(self):
        self.schemas = {}

    def load(self, path):
        path = os.path.abspath(path)
        if path not in self.schemas:
            self.schemas[path] = None
            self.schemas[path] = SchemaReader(path, self).schema
        elif self.schemas[path] is None:
            raise SchemaError('%s: imports form a cycle' % path)
        return self.schemas[path]


def occurs(el):
    low = int(el.get('minOccurs', '1'))
    high = el.get('maxOccurs', '1')
    return low, None if high == 'unbounded' else int(high)


def children_of(el):
    return [c for c in el if isinstance(c.tag, str) and c.tag != xs('annotation')]


def default_base_name(base):
    prefix = base.schema.prefix or ''
    name = base.cname[len(prefix):] if prefix and base.cname.startswith(prefix) and \
        len(base.cname) > len(prefix) else base.cname
    return name[0].lower() + name[1:]


class SchemaReader:
    def __init__(self, path, loader):
        self.path = path
        self.schema = s = Schema(path, os.path.splitext(os.path.basename(path))[0])
        self.nsmap = {}
        for _, (prefix, uri) in ET.iterparse(path, events=('start-ns',)):
            self.nsmap.setdefault(prefix, uri)
        root = ET.parse(path).getroot()
        if root.tag != xs('schema'):
            self.fail('not a W3C XML Schema')
        if root.get('elementFormDefault', 'unqualified') != 'unqualified':
            self.fail('local elements must be unqualified: the writers write them without prefix')
        s.tns = root.get('targetNamespace')
        s.style = root.get(gen('style'), 'encode')
        if s.style not in ('encode', 'write'):
            self.fail('gen:style is "encode" or "write"')
        s.also = root.get(gen('also'))
        if s.also is not None and (s.also not in ('encode', 'write') or s.also == s.style):
            self.fail('gen:also names the other family: "%s"' %
                      ('write' if s.style == 'encode' else 'encode'))
        s.names = naming_table(s.style, root.get(gen('names')), path)
        s.bare_prefix = root.get(gen('barePrefix'))
        if s.bare_prefix not in (None, 'write'):
            self.fail('gen:barePrefix is "write"')
        s.prefix = root.get(gen('prefix'))
        s.init = root.get(gen('init'))
        self.named = {}
        self.building = set()
        global_elements = []
        for child in children_of(root):
            if child.tag == xs('import'):
                location = child.get('schemaLocation')
                if not location:
                    self.fail('xs:import needs a schemaLocation')
                imported = loader.load(os.path.join(os.path.dirname(path), location))
                if imported.tns != child.get('namespace'):
                    self.fail('%s has the namespace %s' % (location, imported.tns))
                s.imports[imported.tns] = imported
            elif child.tag in (xs('complexType'), xs('simpleType')):
                name = child.get('name')
                if name in self.named:
                    self.fail('type %s declared twice' % name)
                self.named[name] = child
            elif child.tag == xs('element'):
                global_elements.append(child)
            else:
                self.fail('unsupported top-level %s' % child.tag)
        for name in self.named:
            self.local_type(name)
        for el in global_elements:
            self.add_root(el)
        self.check_vectors()

    def fail(self, message):
        raise SchemaError('%s: %s' % (self.path, message))

    # ---- Types ----

    def resolve(self, qname):
        prefix, _, local = qname.rpartition(':')
        if prefix and prefix not in self.nsmap:
            self.fail('unknown namespace prefix in %s' % qname)
        uri = self.nsmap.get(prefix)
        if uri == XS:
            if local not in BUILTINS:
                self.fail('built-in type %s is not supported' % qname)
            return BUILTINS[local]
        if uri == self.schema.tns:
            return self.local_type(local)
        if uri in self.schema.imports:
            imported = self.schema.imports[uri]
            if local not in imported.types:
                raise SchemaError('%s: unknown type %s' % (imported.path, local))
            return imported.types[local]
        self.fail('type %s is neither declared here nor imported' % qname)

    def local_type(self, name):
        """The type of that name, built on first use so that each type follows those it holds."""
        types = self.schema.types
        if name in types:
            return types[name]
        if name in self.building:
            self.fail('type %s contains itself' % name)
        if name not in self.named:
            self.fail('unknown type %s' % name)
        self.building.add(name)
        el = self.named[name]
        if el.tag == xs('simpleType'):
            result = self.build_simple(name, el)
        else:
            result = self.build_complex(name, el)
        self.building.discard(name)
        types[name] = result
        return result

    def register(self, t):
        if any(other.cname == t.cname for other in self.schema.ordered):
            self.fail('two types are called %s' % t.cname)
        self.schema.ordered.append(t)

    def build_simple(self, name, el):
        restriction = el.find(xs('restriction'))
        if restriction is None:
            self.fail('simple type %s: only restrictions are supported' % name)
        base = self.resolve(restriction.get('base'))
        if base.kind != 'simple':
            self.fail('simple type %s must restrict a built-in type' % name)
        values = [e.get('value') for e in restriction.findall(xs('enumeration'))]
        if not values or base.category != 'string':
            return base
        enum = Enum(self.schema, name, values)
        enum.wants_vector = el.get(gen('vector')) == 'true'
        enum.forward = el.get(gen('forward'))
        self.register(enum)
        return enum

    def build_complex(self, name, el):
        record = Record(self.schema, name)
        record.wants_vector = el.get(gen('vector')) == 'true'
        record.list_writer = el.get(gen('listWriter'))
        record.forward = el.get(gen('forward'))
        record.lenient = el.get(gen('lenient')) == 'true'
        record.attr_record = el.get(gen('attributeRecord'))
        for child in children_of(el):
            if child.tag == xs('complexContent'):
                self.build_extension(record, child)
            elif child.tag == xs('simpleContent'):
                self.build_simple_content(record, child)
            else:
                self.build_content_item(record, child)
        if record.attr_record is not None:
            if not record.attrs:
                self.fail('%s: gen:attributeRecord on a type without attributes' % record.cname)
            if ident(record.attr_record) != record.attr_record:
                self.fail('%s: "%s" is no name for gen:attributeRecord' %
                          (record.cname, record.attr_record))
        self.finish(record)
        if record.attr_record is not None and any(
                t.cname == record.attr_record for t in self.schema.ordered):
            self.fail('two types are called %s' % record.attr_record)
        return record

    def build_content_item(self, record, child):
        if child.tag == xs('sequence'):
            self.set_particle(record, self.build_sequence(child, record, top=True))
        elif child.tag == xs('choice'):
            self.set_particle(record, self.build_choice(child, record))
        elif child.tag == xs('attribute'):
            record.attrs.append(self.build_attr(child))
        elif child.tag == xs('anyAttribute'):
            self.fail('%s: declare the catch-all as <xs:attribute name="unparsedAttr" '
                      'type="xs:string"/>' % record.cname)
        else:
            self.fail('%s: unsupported %s' % (record.cname, child.tag))

    def set_particle(self, record, particle):
        if record.particle is not None:
            self.fail('%s: one content model per type' % record.cname)
        record.particle = particle

    def build_extension(self, record, content):
        extension = content.find(xs('extension'))
        if extension is None:
            self.fail('%s: only extension of complex types is supported' % record.cname)
        base = self.resolve(extension.get('base'))
        if base.kind != 'record' or base.is_group or base.text is not None:
            self.fail('%s must extend a complex type with element content' % record.cname)
        record.base = base
        record.base_name = extension.get(gen('name')) or default_base_name(base)
        for child in children_of(extension):
            self.build_content_item(record, child)

    def build_simple_content(self, record, content):
        extension = content.find(xs('extension'))
        if extension is None:
            self.fail('%s: only extension of simple types is supported' % record.cname)
        base = self.resolve(extension.get('base'))
        if base.kind != 'simple':
            self.fail('%s: simple content extends a built-in type' % record.cname)
        name = extension.get(gen('name'), 'text')
        record.text = Member(name, ident(name), base, 'value', 1, 1)
        for child in children_of(extension):
            if child.tag != xs('attribute'):
                self.fail('%s: simple content has only attributes' % record.cname)
            record.attrs.append(self.build_attr(child))

    def build_sequence(self, el, record, top):
        low, high = occurs(el)
        # A required nested sequence is flattened into its parent unless gen:type names a record
        # for it.
        if top or (low == 1 and high == 1 and not el.get(gen('type'))):
            if top and high != 1:
                self.fail('%s: a repeated top-level sequence is not supported' % record.cname)
            return Seq(self.build_children(el, record), low, high)
        group = Record(self.schema, self.required(el, 'type', 'a repeated or optional sequence'),
                       is_group=True)
        # The group's elements are the enclosing type's content: read as leniently as it is.
        group.lenient = record.lenient
        group.particle = Seq(self.build_children(el, group), 1, 1)
        self.finish(group)
        member = Member('', self.required(el, 'name', 'a repeated or optional sequence'), group,
                        'group', low, high)
        record.members.append(member)
        return GroupP(member)

    def required(self, el, annotation, what):
        value = el.get(gen(annotation))
        if not value:
            self.fail('%s needs gen:%s' % (what, annotation))
        return value

    def build_children(self, el, record):
        result, previous = [], None
        for child in children_of(el):
            if child.tag == xs('any') and child.get('namespace', '##any') == '##any' and \
                    previous is not None and previous.min != previous.max:
                self.fail('%s: the xs:any after the optional element %s must be '
                          'namespace="##other": with ##any an element %s matches both, and the '
                          'schema is not deterministic' % (record.cname, previous.name,
                                                           previous.name))
            previous = None
            if child.tag in (xs('element'), xs('any')):
                member = self.build_element(child) if child.tag == xs('element') else \
                    self.build_any(child)
                record.members.append(member)
                result.append(Elem(member))
                previous = member if child.tag == xs('element') else None
            elif child.tag == xs('sequence'):
                result.append(self.build_sequence(child, record, top=False))
            elif child.tag == xs('choice'):
                result.append(self.build_choice(child, record))
            else:
                self.fail('%s: unsupported %s' % (record.cname, child.tag))
        return result

    def build_element(self, el):
        name = el.get('name')
        if not name or el.get('ref'):
            self.fail('elements are declared by name (no ref=)')
        if el.get('type') is None:
            self.fail('element %s: name its type' % name)
        vtype = self.resolve(el.get('type'))
        low, high = occurs(el)
        return Member(name, ident(el.get(gen('name'), name)), vtype, 'value', low, high,
                      el.get(gen('alias')))

    def build_any(self, el):
        low, high = occurs(el)
        return Member('unparsed', ident(el.get(gen('name'), 'unparsed')), ANY_TYPE, 'raw', low,
                      high)

    def build_choice(self, el, record):
        choice = Choice(self.schema, el.get(gen('type')) or 'RuxXsdChoice' + record.cname)
        choice.wants_vector = el.get(gen('vector')) == 'true'
        choice.forward = el.get(gen('forward'))
        low, high = occurs(el)
        for child in children_of(el):
            if child.tag == xs('element'):
                alt = self.build_element(child)
            elif child.tag == xs('any'):
                alt = self.build_any(child)
            else:
                self.fail('%s: choice alternatives are elements' % choice.cname)
            if alt.min != 1:
                self.fail('%s: alternative %s must occur at least once' %
                          (choice.cname, alt.name))
            if alt.repeated and high != 1:
                self.fail('%s: alternative %s must occur once (only an alternative of a choice '
                          'that occurs once may repeat)' % (choice.cname, alt.name))
            if any(other.cname == alt.cname for other in choice.alts):
                self.fail('%s: two alternatives are called %s' % (choice.cname, alt.cname))
            choice.alts.append(alt)
        if not choice.alts:
            self.fail('%s has no alternative' % choice.cname)
        self.register(choice)
        member = Member('', ident(el.get(gen('name'), 'choice')), choice, 'choice', low, high)
        record.members.append(member)
        return ChoiceP(member)

    def build_attr(self, el):
        name = el.get('name')
        if not name or el.get('ref'):
            self.fail('attributes are declared by name (no ref=)')
        vtype = self.resolve(el.get('type')) if el.get('type') else BUILTINS['string']
        if vtype.kind == 'record' or (vtype.kind == 'simple' and vtype.category == 'base64'):
            self.fail('attribute %s: simple types and enumerations only' % name)
        use = el.get('use', 'optional')
        if use not in ('optional', 'required'):
            self.fail('attribute %s: use %s is not supported' % (name, use))
        if name == 'unparsedAttr':
            if vtype.kind != 'simple' or vtype.category != 'string':
                self.fail('the catch-all attribute holds a string')
            use = 'unparsed'
        return Attr(name, ident(el.get(gen('name'), name)), vtype, use, el.get('default'))

    def finish(self, record):
        # The parser's catch-all element matches any name, so nothing after it could be read.
        if record.particle is not None and catches_all_before_end(record.particle):
            self.fail('%s: a catch-all (xs:any, or a choice with one) must come last' %
                      record.cname)
        if record.base and record.members and record.base.particle is not None and \
                catches_all(record.base.particle):
            self.fail('%s cannot add elements to %s, whose catch-all would take them' %
                      (record.cname, record.base.cname))
        optional = record.optional_members()
        if len(optional) > 32:
            self.fail('%s: more than 32 optional elements' % record.cname)
        for number, member in enumerate(optional):
            member.bit = number
        record.attrs.sort(key=lambda a: a.use == 'unparsed')
        if sum(1 for a in record.attrs if a.use == 'unparsed') > 1:
            self.fail('%s: one catch-all attribute' % record.cname)
        optional = [a for a in record.attrs if a.optional]
        if len(optional) > 32:
            self.fail('%s: more than 32 optional attributes' % record.cname)
        for number, attr in enumerate(optional):
            attr.bit = number
        for names in ([m.cname for m in record.value_members()], [a.cname for a in record.attrs]):
            if len(set(names)) != len(names):
                self.fail('%s: two members share a C name (use gen:name)' % record.cname)
        self.register(record)

    def add_root(self, el):
        name = el.get('name')
        if not el.get('type'):
            self.fail('root %s: name its type' % name)
        record = self.resolve(el.get('type'))
        if record.kind != 'record':
            self.fail('root %s must be of a complex type' % name)
        if any(r is record for _, r, _ in self.schema.roots):
            self.fail('type %s is the type of two roots' % record.cname)
        version = el.get(gen('version'))
        if version is not None:
            found = record.version_attr()
            if not found or found[1].vtype.kind != 'simple' or \
                    found[1].vtype.category not in ('int', 'uint'):
                self.fail('root %s: gen:version needs a numeric version attribute' % name)
        record.doc_forward = el.get(gen('forward'))
        self.schema.roots.append((name, record, version))

    def check_vectors(self):
        """Every repeated member needs its vector instance: the runtime's for simple items, this
        vocabulary's for its own types, and the declaring vocabulary's for imported ones."""
        for t in self.schema.ordered:
            if t.kind not in ('record', 'choice'):
                continue
            for m in t.members if t.kind == 'record' else t.alts:
                if not m.repeated:
                    continue
                item = m.vtype if m.kind != 'raw' else None
                if item is None or item.kind == 'simple':
                    if m.item_ctype not in RUNTIME_VECTORS:
                        self.fail('%s: no vector of %s exists' % (t.cname, m.item_ctype))
                elif item.schema is self.schema:
                    item.wants_vector = True
                elif not item.wants_vector:
                    self.fail('%s repeats %s: mark that type gen:vector="true" in %s' %
                              (t.cname, item.cname, os.path.basename(item.schema.path)))
        for t in self.schema.ordered:
            if t.kind == 'record' and t.list_writer and not t.wants_vector:
                self.fail('%s: gen:listWriter needs the type\'s vector (a member that repeats '
                          'it, or gen:vector="true")' % t.cname)
