"""The text of one generated file."""


class Output:
    """Lines of a generated file, and the counter that keeps the file's local names (particle
    arrays, callbacks, descriptor numbers) unique."""

    def __init__(self):
        self.lines = []
        self.number = 0

    def __call__(self, text=''):
        self.lines.extend(text.split('\n') if text else [''])

    def next_number(self):
        self.number += 1
        return self.number

    def text(self):
        return '\n'.join(self.lines) + '\n'
