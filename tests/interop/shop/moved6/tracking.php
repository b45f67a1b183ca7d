<?php
require __DIR__ . '/../lib/moved.php';
moved_page(6);
